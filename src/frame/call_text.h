#pragma once
// The text of a page's call as the bridge hands it over: JSON from the
// page's serialiser, which writes a lone UTF-16 surrogate (a text cut in the
// middle of an emoji, say) as an escape that no JSON reader takes.
#include <string>
#include <string_view>

namespace halvo::frame {

// Replaces every \uD800-\uDFFF escape that is not part of a high-low pair
// with \uFFFD; the rest of the text is left byte for byte.
std::string replace_lone_surrogate_escapes(std::string_view text);

}  // namespace halvo::frame
