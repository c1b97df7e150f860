#pragma once
// Bytes as lower-case hex pairs.
#include <span>
#include <string>
#include <string_view>

namespace halvo::base {

// Each byte as two lower-case hex digits, the pairs joined by `separator`.
std::string to_hex(std::span<const unsigned char> bytes, std::string_view separator = {});

}  // namespace halvo::base
