#include "platform/desktop_activity.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>
#include <vector>

namespace halvo::platform {
namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// The CARDINAL/WINDOW/ATOM list held in `property` of `window`, empty when it is
// missing or of another format.
std::vector<unsigned long> long_list(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actual_type, &actual_format, &count,
                         &remaining, &data) != Success) {
    return out;
  }
  if (data && actual_type == type && actual_format == 32) {
    // Xlib hands 32-bit items as longs.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<DesktopActivity> query_desktop_activity(const char* display_name) {
  DisplayPtr display(XOpenDisplay(display_name), XCloseDisplay);
  if (!display) return std::nullopt;
  Display* d = display.get();
  DesktopActivity activity;

  int event_base = 0;
  int error_base = 0;
  if (XScreenSaverQueryExtension(d, &event_base, &error_base)) {
    std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
    if (info && XScreenSaverQueryInfo(d, DefaultRootWindow(d), info.get())) {
      activity.screen_saver_on = info->state == ScreenSaverOn;
    }
  }

  // The active window may vanish between the two reads: its BadWindow must
  // not reach Xlib's default handler, which ends the process.
  auto* previous = XSetErrorHandler(ignore_errors);
  const Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  const Atom state_atom = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom fullscreen_atom = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  auto active = long_list(d, DefaultRootWindow(d), active_atom, XA_WINDOW);
  if (!active.empty() && active.front() != None) {
    for (unsigned long atom : long_list(d, static_cast<Window>(active.front()), state_atom, XA_ATOM)) {
      if (atom == fullscreen_atom) activity.fullscreen_window_active = true;
    }
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  return activity;
}

}  // namespace halvo::platform
