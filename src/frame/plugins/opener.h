#pragma once
// The opener: links and files opened with the desktop's own handlers.
#include <string>

namespace halvo::frame::plugins {

// Opens `url` with the desktop's handler for its scheme (xdg-open with the
// URL as one argument, never through a shell). Throws when that fails.
void open_url_with_system(const std::string& url);

}  // namespace halvo::frame::plugins
