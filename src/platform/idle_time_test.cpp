/*
 * Checks idle_time_ms against a private X server. A key press faked through XTest must bring the
 * idle count down, and a quiet spell afterwards must make it grow by about the time slept.
 */
#include "platform/idle_time.h"

#include "platform/testing/private_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Xlib's macros (None, Bool, Status) last, after every C++ header.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace halvo::platform {
namespace {

TEST(IdleTime, IsSmallAfterAKeyPressAndGrowsWhileNothingHappens) {
  testing::PrivateDisplay server;
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  // Long after start-up, so that the press is what resets the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto before = idle_time_ms(server.name().c_str());
  ASSERT_TRUE(before.has_value());

  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  // A Shift press and release is input that types nothing; CurrentTime sends it with no delay.
  XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XSync(display, False);
  const auto after_press = idle_time_ms(server.name().c_str());
  ASSERT_TRUE(after_press.has_value());
  EXPECT_LT(*after_press, *before);
  EXPECT_LT(*after_press, 500u);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto later = idle_time_ms(server.name().c_str());
  ASSERT_TRUE(later.has_value());
  // The test slept 300 ms; asking for 200 more leaves 100 ms of slack for the server's clock.
  EXPECT_GE(*later, *after_press + 200);
  XCloseDisplay(display);
}

TEST(IdleTime, IsUnknownWithoutADisplay) { EXPECT_FALSE(idle_time_ms(":65001").has_value()); }

}  // namespace
}  // namespace halvo::platform
