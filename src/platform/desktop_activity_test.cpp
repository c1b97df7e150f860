/*
 * Checks query_desktop_activity and screen_locked against a private X server. The fixture opens
 * its own client connection and plays the window manager by writing _NET_ACTIVE_WINDOW on the root
 * window and _NET_WM_STATE on a window. It then calls the query with the server's name, and the
 * query opens a separate connection for each call. Every write is followed by XSync, so the server
 * holds the change before the query's connection reads it.
 */
#include "platform/desktop_activity.h"

#include "platform/testing/private_display.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Xlib's macros (None, Bool, Status) last, after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace halvo::platform {
namespace {

class DesktopActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    root = DefaultRootWindow(display);
  }
  // TearDown also runs after a failed SetUp, so the display may be null here.
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }
  Atom atom(const char* name) { return XInternAtom(display, name, False); }
  // Plays the window manager: names `window` as the active one.
  void set_active(Window window) {
    // With format 32, Xlib takes each item as a long, so the address of one Window serves as a
    // one-item list.
    XChangeProperty(display, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&window), 1);
    XSync(display, False);
  }
  // PropModeReplace: each call states the window's whole state list, not one more atom.
  void set_state(Window window, std::vector<long> atoms) {
    XChangeProperty(display, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XSync(display, False);
  }
  // A missing result records a failure but still returns all-false fields, so the test goes on to
  // its next checks.
  DesktopActivity ask() {
    auto activity = query_desktop_activity(server.name().c_str());
    EXPECT_TRUE(activity.has_value());
    return activity.value_or(DesktopActivity{});
  }

  testing::PrivateDisplay server;
  Display* display = nullptr;
  Window root = 0;
};

TEST_F(DesktopActivityTest, SeesAFullScreenActiveWindow) {
  // No window manager runs on the private server, so the root window has no _NET_ACTIVE_WINDOW
  // yet.
  EXPECT_FALSE(ask().fullscreen_window_active) << "no window manager, no active window";

  Window window = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  set_active(window);
  EXPECT_FALSE(ask().fullscreen_window_active) << "no state";
  set_state(window, {static_cast<long>(atom("_NET_WM_STATE_ABOVE"))});
  EXPECT_FALSE(ask().fullscreen_window_active) << "above only";
  // The full-screen atom need not come first; any item of the list that matches counts.
  set_state(window,
            {static_cast<long>(atom("_NET_WM_STATE_ABOVE")), static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"))});
  EXPECT_TRUE(ask().fullscreen_window_active);

  // A full-screen window that is not the active one does not count.
  Window other = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  set_active(other);
  EXPECT_FALSE(ask().fullscreen_window_active);

  // The active window is gone: no error ends the process.
  set_active(window);
  // The root window still names the destroyed window, so the query's read of its state fails with
  // BadWindow on the server.
  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_FALSE(ask().fullscreen_window_active);
  // The same call still reads the screen saver after that error.
  EXPECT_FALSE(ask().screen_saver_on);
}

TEST_F(DesktopActivityTest, SeesTheScreenSaverRunning) {
  EXPECT_FALSE(ask().screen_saver_on);
  // Forces the server's own saver on; ScreenSaverReset below turns it off again.
  XForceScreenSaver(display, ScreenSaverActive);
  XSync(display, False);
  EXPECT_TRUE(ask().screen_saver_on);
  XForceScreenSaver(display, ScreenSaverReset);
  XSync(display, False);
  EXPECT_FALSE(ask().screen_saver_on);
}

TEST(DesktopActivity, IsUnknownWithoutADisplay) { EXPECT_FALSE(query_desktop_activity(":65001").has_value()); }

TEST(ScreenLocked, IsUnknownWithoutASessionBus) {
  // The last argument 1 overwrites any address already set, so the bus connection fails.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvo-test-bus", 1);
  int argc = 1;
  char name[] = "platform_test";
  char* argv[] = {name, nullptr};
  // The session-bus query needs a Qt application object to exist.
  QCoreApplication app(argc, argv);
  EXPECT_FALSE(screen_locked().has_value());
}

}  // namespace
}  // namespace halvo::platform
