/*
 * Routes page calls named "plugin:<group>|<name>". It splits the command, checks the capability
 * "<group>:<name>" for the calling window, looks up the group's handler and runs it. Every
 * refusal, missing handler or exception becomes a rejection. Once the prefix matches, the function
 * always returns true.
 */
#include "frame/operations.h"

#include "frame/app.h"
#include "frame/capabilities.h"
#include "frame/window.h"

#include <array>

namespace halvo::frame {
namespace {

constexpr std::array<std::string_view, 9> kHostEvents = {
    "ws-message",       "ws-state",  "ws-error",        "cert-tofu",
    "status-change",    "ptt-state", "upload-progress", "update-download-progress",
    "window-fullscreen"};

}  // namespace

bool is_host_event(std::string_view name) {
  for (auto e : kHostEvents) {
    if (e == name) return true;
  }
  return false;
}

bool handle_operation(App& app, Invocation& inv) {
  std::string_view cmd = inv.command;
  if (!cmd.starts_with(kOperationPrefix)) return false;
  cmd.remove_prefix(kOperationPrefix.size());
  auto bar = cmd.find('|');
  if (bar == std::string_view::npos) {
    inv.responder->reject("Command " + inv.command + " not found");
    return true;
  }
  std::string group(cmd.substr(0, bar));
  std::string name(cmd.substr(bar + 1));
  WebWindow* window = app.windows().get(inv.window_label);
  // The app-origin flag is true only when the window exists and its current page is of the app; an
  // unknown label is still checked, with the flag false.
  auto permit = app.capabilities().check(group + ":" + name, inv.window_label, window && window->page_is_app_origin());
  if (!permit) {
    inv.responder->reject(group + "." + name + " not allowed on window \"" + inv.window_label + "\"");
    return true;
  }
  const OperationHandler* handler = app.operation_handler(group);
  if (!handler) {
    // Groups no plugin here serves: menus, images, tray, the page-facing
    // key-value store, shortcuts, resources.
    inv.responder->reject(group + "." + name + " is not supported");
    return true;
  }
  try {
    (*handler)(app, inv, name, *permit);
  } catch (const std::exception& e) {
    inv.responder->reject(e.what());
  } catch (...) {
    inv.responder->reject(group + "." + name + " failed");
  }
  return true;
}

}  // namespace halvo::frame
