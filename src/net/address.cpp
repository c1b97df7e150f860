/*
 * Classifies an address as one named non-public kind or as public. IPv4 values are matched in
 * table order against fixed prefix ranges, and the first hit names the kind. IPv6 goes through an
 * ordered chain of fixed prefix checks. The loopback switch only turns loopback hits into public
 * and leaves every other kind as it is.
 */
#include "net/address.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace halvo::net {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

struct V4Range {
  std::uint32_t base;
  int prefix;
  const char* kind;
};

// Packs four octets high byte first: v4(10, 0, 0, 0) is 0x0A000000.
constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr std::array<V4Range, 15> kV4Ranges = {{
    {v4(0, 0, 0, 0), 8, "this-network"},
    {v4(10, 0, 0, 0), 8, "private"},
    {v4(100, 64, 0, 0), 10, "shared"},
    {v4(127, 0, 0, 0), 8, "loopback"},
    {v4(169, 254, 0, 0), 16, "link-local"},
    {v4(172, 16, 0, 0), 12, "private"},
    {v4(192, 0, 0, 0), 24, "protocol-assignment"},
    {v4(192, 0, 2, 0), 24, "documentation"},
    {v4(192, 168, 0, 0), 16, "private"},
    {v4(198, 18, 0, 0), 15, "benchmarking"},
    {v4(198, 51, 100, 0), 24, "documentation"},
    {v4(203, 0, 113, 0), 24, "documentation"},
    {v4(224, 0, 0, 0), 4, "multicast"},
    {v4(240, 0, 0, 0), 4, "reserved"},
    {v4(255, 255, 255, 255), 32, "broadcast"},
}};

bool in_v4(std::uint32_t value, const V4Range& range) {
  const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
  return (value & mask) == (range.base & mask);
}

std::optional<std::string> v4_kind(const address_v4& address, bool loopback_is_public) {
  const std::uint32_t value = address.to_uint();
  for (const auto& range : kV4Ranges) {
    if (!in_v4(value, range)) continue;
    if (loopback_is_public && std::strcmp(range.kind, "loopback") == 0) return std::nullopt;
    return range.kind;
  }
  return std::nullopt;
}

bool starts_with(const address_v6::bytes_type& bytes, std::initializer_list<unsigned char> prefix, int bits) {
  int i = 0;
  for (unsigned char expected : prefix) {
    const int take = std::min(8, bits - i * 8);
    if (take <= 0) break;
    // For fc00::/7 the single byte takes 7 bits, mask 0xFE, so both 0xFC and 0xFD match.
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - take));
    if ((bytes[static_cast<std::size_t>(i)] & mask) != (expected & mask)) return false;
    ++i;
  }
  return true;
}

std::optional<std::string> v6_kind(const address_v6& address, bool loopback_is_public) {
  // Unspecified and loopback are tested before the zero-prefix IPv4-compatible check, which would
  // otherwise claim :: and ::1 too.
  if (address.is_unspecified()) return "unspecified";
  if (address.is_loopback()) return loopback_is_public ? std::nullopt : std::optional<std::string>("loopback");
  const auto bytes = address.to_bytes();
  // Any IPv4-mapped address is reported as non-public, whatever IPv4 address it carries.
  if (address.is_v4_mapped()) return "IPv4-mapped";
  if (starts_with(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return "IPv4-compatible";
  if (starts_with(bytes, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return "IPv4-translated";
  if (starts_with(bytes, {0x20, 0x02}, 16)) return "6to4";
  if (starts_with(bytes, {0xfc}, 7)) return "unique-local";
  if (starts_with(bytes, {0xfe, 0x80}, 10)) return "link-local";
  if (starts_with(bytes, {0xff}, 8)) return "multicast";
  if (starts_with(bytes, {0x20, 0x01, 0x0d, 0xb8}, 32)) return "documentation";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> non_public_kind(const boost::asio::ip::address& address, bool loopback_is_public) {
  if (address.is_v4()) return v4_kind(address.to_v4(), loopback_is_public);
  return v6_kind(address.to_v6(), loopback_is_public);
}

bool loopback_counts_as_public() {
  const char* value = std::getenv("HALVO_TEST_LOOPBACK_IS_PUBLIC");
  // Only the exact string "1" turns the switch on; "true" or "01" do not.
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace halvo::net
