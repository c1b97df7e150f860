// Answers a native window on the test display as a user would, for the
// end-to-end tests:
//   find <title>          prints "shown" and ends 0 once a mapped window of
//                         that exact title exists (waits up to 10 s)
//   absent <title>        ends 0 when no mapped window has that title
//   key <title> <keys>    gives that window the input focus and presses the
//                         keys: X keysym names joined by "+" ("Escape",
//                         "Alt_L+a"), pressed in order, released in reverse
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

Window find_mapped(Display* d, Window w, const std::string& title) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      bool same = title == name;
      XFree(name);
      if (same) return w;
    }
  }
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root_return, &parent, &children, &count)) return 0;
  Window hit = 0;
  for (unsigned int i = 0; i < count && !hit; ++i) hit = find_mapped(d, children[i], title);
  if (children) XFree(children);
  return hit;
}

Window wait_for(Display* d, const std::string& title, int tenths) {
  for (int i = 0; i < tenths; ++i) {
    if (Window w = find_mapped(d, DefaultRootWindow(d), title)) return w;
    usleep(100 * 1000);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s find|absent|key <title> [keysym]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string title = argv[2];
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  if (mode == "find") {
    if (!wait_for(d, title, 100)) return 1;
    std::puts("shown");
    return 0;
  }
  if (mode == "absent") return find_mapped(d, DefaultRootWindow(d), title) ? 1 : 0;
  if (mode == "key" && argc > 3) {
    Window w = wait_for(d, title, 100);
    if (!w) return 1;
    std::vector<KeyCode> codes;
    std::string keys = argv[3];
    for (std::size_t at = 0; at <= keys.size();) {
      std::size_t plus = keys.find('+', at);
      if (plus == std::string::npos) plus = keys.size();
      KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keys.substr(at, plus - at).c_str()));
      if (!code) return 2;
      codes.push_back(code);
      at = plus + 1;
    }
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    usleep(200 * 1000);  // the toolkit takes the focus before the key
    for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return 0;
  }
  return 2;
}
