// Stand-ins for other programs on an X display, for the end-to-end tests:
//   silent-clipboard  owns the clipboard and never answers a request for it
//   read-clipboard    prints the clipboard's text as its owner hands it over
//   tray              owns the notification-area selection (an XEmbed tray)
// The first two print "ready" once in place; the long-running ones end when
// their standard input closes.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clipboard.h"

// Xlib's macros (None, Bool, Status) last, after every C++ header.
#include <X11/Xlib.h>

namespace {

// Runs until standard input closes, taking whatever the display sends.
void idle_until_stdin_closes(Display* d) {
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return;
    if (fds[0].revents) {
      char buffer[64];
      if (::read(0, buffer, sizeof buffer) <= 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "read-clipboard") {
    auto text = halvo::platform::read_clipboard_text(std::chrono::seconds(3));
    if (!text) return 1;
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window root = DefaultRootWindow(d);
  Window window = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  if (mode == "silent-clipboard") {
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), window, CurrentTime);
    XSync(d, False);
    idle_until_stdin_closes(d);
    return 0;
  }
  if (mode == "tray") {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    Atom selection = XInternAtom(d, name.c_str(), False);
    XSetSelectionOwner(d, selection, window, CurrentTime);
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(d, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(d, root, False, StructureNotifyMask, &manager);
    XSync(d, False);
    idle_until_stdin_closes(d);
    return 0;
  }
  std::fprintf(stderr, "usage: %s silent-clipboard|read-clipboard|tray\n", argv[0]);
  return 2;
}
