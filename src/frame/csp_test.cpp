/*
 * Checks the page-policy helpers: adding a source to a named directive or appending a new
 * directive, giving one page template distinct nonces and hashed script sources per preparation,
 * placing the meta element, and drawing nonces that differ.
 */
#include "frame/csp.h"

#include <gtest/gtest.h>

namespace halvo::frame {

TEST(Csp, ExtendsNamedDirectiveOrAppendsIt) {
  EXPECT_EQ(extend_directive("default-src 'self'; style-src 'self' 'unsafe-inline'", "style-src", "'nonce-1'"),
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-1'");
  // No script-src is present, so the directive is appended after a "; " separator rather than
  // merged into another.
  EXPECT_EQ(extend_directive("default-src 'self'", "script-src", "'sha256-x'"),
            "default-src 'self'; script-src 'sha256-x'");
  // A directive whose name merely starts alike is not the one.
  EXPECT_EQ(extend_directive("style-src-elem 'self'", "style-src", "'nonce-2'"),
            "style-src-elem 'self'; style-src 'nonce-2'");
}

TEST(Csp, PreparedPageCarriesItsOwnNonceAndHash) {
  const std::string html =
      "<!doctype html><html><head><style nonce=\"HALVO_STYLE_NONCE\">a{}</style><script>x()</script></head></html>";
  const std::string_view hashes[] = {"'sha256-abc='"};
  // The same template prepared with nonces 42 and 43 shows that each call fills in its own nonce
  // rather than one fixed per template.
  auto a = prepare_page(html, "default-src 'self'; script-src 'self'; style-src 'self'", hashes, 42);
  auto b = prepare_page(html, "default-src 'self'; script-src 'self'; style-src 'self'", hashes, 43);

  EXPECT_EQ(a.policy, "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' 'nonce-42'");
  EXPECT_NE(a.html.find("<style nonce=\"42\">"), std::string::npos);
  EXPECT_NE(b.html.find("<style nonce=\"43\">"), std::string::npos);
  EXPECT_NE(b.policy.find("'nonce-43'"), std::string::npos);
  EXPECT_EQ(a.html.find("HALVO_STYLE_NONCE"), std::string::npos);
  // The policy is the head's first element, ahead of what it governs.
  auto meta = a.html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src");
  // Adding 6, the length of "<head>", puts the meta element immediately after the opening head
  // tag.
  EXPECT_EQ(meta, a.html.find("<head>") + 6);
}

TEST(Csp, PageWithoutPlaceholderGetsNoNonce) {
  // With no placeholder in the page, no 'nonce-7' source is added even though a nonce is passed.
  auto page = prepare_page("<html><head></head></html>", "style-src 'self'", {}, 7);
  EXPECT_EQ(page.policy, "style-src 'self'");
}

TEST(Csp, FreshNoncesDiffer) { EXPECT_NE(fresh_nonce(), fresh_nonce()); }

}  // namespace halvo::frame
