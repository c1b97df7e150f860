#pragma once
// Content-security policy of the application's own pages. This web view
// cannot set response headers on a custom scheme, so each served HTML page
// carries its policy as the first element of its head.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvo::frame {

inline constexpr std::string_view kStyleNoncePlaceholder = "HALVO_STYLE_NONCE";
inline constexpr std::string_view kScriptNoncePlaceholder = "HALVO_SCRIPT_NONCE";

// Appends `sources` to the directive `name` of `policy` (the directive is
// added at the end when the policy has none).
std::string extend_directive(std::string_view policy, std::string_view name, std::string_view sources);

struct PreparedPage {
  std::string html;
  std::string policy;
};

// Replaces the nonce placeholders of `html` by `nonce` (decimal), adds the
// matching nonce sources and the page's script hashes to the policy, and
// writes the policy into the page as a meta element.
PreparedPage prepare_page(std::string html, std::string_view base_policy,
                          std::span<const std::string_view> script_hashes, std::uint64_t nonce);

// A fresh random 64-bit nonce from the system's random source.
std::uint64_t fresh_nonce();

}  // namespace halvo::frame
