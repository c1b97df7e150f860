#pragma once
// What the desktop can tell about whether the user is present and whether a
// full-screen program is in front.
#include <optional>

namespace halvo::platform {

struct DesktopActivity {
  // The display server's screen saver is running.
  bool screen_saver_on = false;
  // The window manager's active window is in full-screen state.
  bool fullscreen_window_active = false;
};

// Asks the X display `display_name` (nullptr: DISPLAY). Nullopt when the
// display cannot be opened. Without a window manager that names an active
// window, no full-screen window counts as active.
std::optional<DesktopActivity> query_desktop_activity(const char* display_name = nullptr);

// Whether the session's screen saver or lock screen is active, asked over the
// session bus (org.freedesktop.ScreenSaver, then org.gnome.ScreenSaver).
// Nullopt when no such service is registered or none answers. Services are
// never started by this query.
std::optional<bool> screen_locked();

}  // namespace halvo::platform
