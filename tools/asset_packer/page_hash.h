#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::tools {

// The text of every inline script (a <script> element without a src
// attribute) of an HTML page, in document order.
std::vector<std::string> inline_scripts(std::string_view html);

// The content-security hash source of a script: "'sha256-" + base64 + "'".
std::string sha256_source(std::string_view script);

}  // namespace halvo::tools
