#pragma once
// Standard base64 with padding.
#include <optional>
#include <string>
#include <string_view>

namespace halvo::base {

std::string base64_encode(std::string_view bytes);
// Nothing when `text` is not padded base64 of the standard alphabet.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace halvo::base
