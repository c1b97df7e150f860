/*
 * Turns bytes into lower-case hex pairs; for example, {0x0f, 0xa0} gives "0fa0", or "0f:a0" with
 * ":".
 */
#include "base/hex.h"

namespace halvo::base {

std::string to_hex(std::span<const unsigned char> bytes, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The separator goes between pairs only, never before the first or after the last.
    if (i) out += separator;
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace halvo::base
