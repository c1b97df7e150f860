/*
 * Checks that build_app_context reads the embedded configuration as expected: the identity, the
 * single main window, the content security policy, the updater settings, the bundle icons and the
 * default icon.
 */
#include "lib/app_context.h"

#include <gtest/gtest.h>

namespace halvo::lib {

TEST(AppContext, CarriesIdentityWindowAndPolicy) {
  // An empty asset set is enough, since only the embedded configuration is checked.
  auto ctx = build_app_context({});
  EXPECT_EQ(ctx.identity.product_name, "Halvo");
  EXPECT_EQ(ctx.identity.identifier, "com.halvo.client");
  EXPECT_EQ(ctx.identity.version, "3.8.3");
  EXPECT_EQ(ctx.identity.description, "Halvo Desktop Client");
  EXPECT_EQ(ctx.identity.package_name, "halvo-client");

  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& main = ctx.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Halvo");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(main.min_width, 940);
  EXPECT_EQ(main.min_height, 500);
  EXPECT_TRUE(main.create_at_start);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_EQ(main.theme, "dark");

  EXPECT_EQ(ctx.content_security_policy.size(), 382u);
  EXPECT_TRUE(ctx.content_security_policy.starts_with("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "));
  EXPECT_TRUE(ctx.content_security_policy.ends_with("; frame-src https://youtube.com https://www.youtube.com"));

  EXPECT_TRUE(ctx.updater.endpoints.empty());
  EXPECT_EQ(ctx.updater.public_key.size(), 152u);
  EXPECT_EQ(ctx.updater.windows_install_mode, "passive");
  EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png"}));

  EXPECT_EQ(ctx.default_window_icon.width, 32);
  EXPECT_EQ(ctx.default_window_icon.height, 32);
  // 32 by 32 pixels at 4 bytes each gives 4096 bytes.
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // The icon is drawn on a transparent ground: corners clear, centre opaque.
  EXPECT_EQ(ctx.default_window_icon.rgba[3], 0);
  // This is the alpha of pixel (16, 16): (16 * 32 + 16) * 4 + 3 = 2115. Index 3 is the alpha of
  // the top-left pixel.
  EXPECT_EQ(ctx.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace halvo::lib
