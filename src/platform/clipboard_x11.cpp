/*
 * Reads the X CLIPBOARD selection as UTF-8 over a connection opened for this one call, with one
 * deadline shared by every wait. It asks the owner to convert into a property on a fresh window,
 * waits for the notify, then takes the property. An INCR answer leads into a loop that takes each
 * new value of the property until an empty one arrives. Every failure, including a deadline that
 * passes, gives nothing.
 */
#include "platform/clipboard.h"

#include <poll.h>

#include <memory>

// Xlib's macros (None, Bool, Status) last, after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace halvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// Waits for the next event for `window` of `type` until `until`.
bool next_event(Display* d, Window window, int type, Clock::time_point until, XEvent& out) {
  // Queued events are drained first, and those of another type or window are discarded; then poll
  // sleeps on the connection's socket for what is left of the deadline.
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &out);
      if (out.type == type && out.xany.window == window) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0) return false;
  }
}

// Reads and deletes `property` of `window`; `type` tells what it was.
bool take_property(Display* d, Window window, Atom property, std::string& out, Atom& type) {
  // XGetWindowProperty takes its offset in 32-bit units, hence the division below.
  long offset = 0;
  for (;;) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, property, offset, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success) {
      return false;
    }
    // XFree releases the returned buffer on every path out of this iteration.
    std::unique_ptr<unsigned char, int (*)(void*)> hold(data, XFree);
    if (format == 8 && data) out.append(reinterpret_cast<const char*>(data), count);
    offset += static_cast<long>(count * static_cast<unsigned long>(format) / 32);
    if (after == 0) break;
  }
  // Deleting the property is what asks an INCR owner for the next piece.
  XDeleteProperty(d, window, property);
  return true;
}

}  // namespace

std::optional<std::string> read_clipboard_text(std::chrono::milliseconds deadline, const char* display_name) {
  const auto until = Clock::now() + deadline;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(display_name));
  if (!display) return std::nullopt;
  Display* d = display.get();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  const Atom property = XInternAtom(d, "HALVO_CLIPBOARD", False);
  if (XGetSelectionOwner(d, clipboard) == 0) return std::nullopt;

  Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // The INCR pieces arrive only as property events, so this mask must be set before the request.
  XSelectInput(d, window, PropertyChangeMask);
  XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
  XFlush(d);

  XEvent event;
  // A property of 0 in the notify means the owner refused the conversion.
  if (!next_event(d, window, SelectionNotify, until, event) || event.xselection.property == 0) return std::nullopt;
  std::string text;
  Atom type = 0;
  if (!take_property(d, window, property, text, type)) return std::nullopt;
  if (type == incr) {
    // A large text comes in pieces: each new value of the property is the
    // next one, and an empty one ends it.
    text.clear();
    // Sends the deletion made in take_property, which tells the owner to start sending pieces.
    XFlush(d);
    for (;;) {
      if (!next_event(d, window, PropertyNotify, until, event)) return std::nullopt;
      if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) continue;
      std::string piece;
      if (!take_property(d, window, property, piece, type)) return std::nullopt;
      XFlush(d);
      if (piece.empty()) break;
      text += piece;
    }
  } else if (type != utf8) {
    // Any type other than UTF8_STRING or INCR is refused, even though its bytes were read.
    return std::nullopt;
  }
  return text;
}

}  // namespace halvo::platform
