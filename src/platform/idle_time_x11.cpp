#include "platform/idle_time.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>

namespace halvo::platform {

std::optional<std::uint64_t> idle_time_ms(const char* display_name) {
  // A connection of its own per query: cheap on a local display, and it
  // never shares state with the toolkit's connection.
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(display_name), XCloseDisplay);
  if (!display) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
  std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
  if (!info) return std::nullopt;
  if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) return std::nullopt;
  return static_cast<std::uint64_t>(info->idle);
}

}  // namespace halvo::platform
