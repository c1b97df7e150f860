/*
 * Checks that only script bodies without a src attribute are returned, whatever the tag case, that
 * the hash matches a browser-reported value, and that an unclosed script throws.
 */
#include "page_hash.h"

#include <gtest/gtest.h>

namespace halvo::tools {

TEST(PageHash, FindsOnlyScriptsWithoutSource) {
  auto scripts = inline_scripts(
      "<head><SCRIPT type=\"module\" src=\"/a.js\"></script><script>one()</script>"
      "<script data-src=\"x\">two()</script><script\nsrc='b.js'></script></head>");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "one()");
  EXPECT_EQ(scripts[1], "two()");
}

TEST(PageHash, HashSourceMatchesKnownDigest) {
  // sha256("alert(1)") in base64, as a browser's console reports it for a refused script.
  EXPECT_EQ(sha256_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
  // 53 is 8 characters for "'sha256-", 44 base64 characters for the 32-byte digest and 1 for the
  // closing quote.
  EXPECT_EQ(sha256_source("x").size(), 53u);
}

TEST(PageHash, RejectsUnterminatedScript) { EXPECT_THROW(inline_scripts("<script>never closed"), std::runtime_error); }

}  // namespace halvo::tools
