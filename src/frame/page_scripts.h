#pragma once
// Scripts the frame injects into pages before their own scripts run.
#include <string>
#include <string_view>

namespace halvo::frame {

// Serves fetch() of "app:" URLs through XMLHttpRequest, which this web view
// allows on custom schemes while fetch() is refused.
std::string_view fetch_shim_script();

// Opens outside links (target "_blank", or Ctrl/Shift held) with the
// system's handler through the opener, leaving every other click alone.
std::string_view link_click_script();

// Runs first in every document and frame: takes the web channel's transport
// away from every document that is not a top-level page of the application.
std::string_view channel_guard_script();

// The page's end of the command bridge for one window. `channel_script` is
// the web channel's client library, wrapped so that nothing of it leaks into
// the page's globals; `key` is this run's invocation key.
std::string bridge_script(std::string_view channel_script, std::string_view key, std::string_view label);

}  // namespace halvo::frame
