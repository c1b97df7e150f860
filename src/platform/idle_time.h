#pragma once
// Time since the user's last keyboard or mouse input, as the desktop's
// display server reports it.
#include <cstdint>
#include <optional>

namespace halvo::platform {

// Milliseconds since the last input on the X display `display_name`
// (nullptr: the one named by DISPLAY), or nullopt when the display cannot be
// opened or offers no screen-saver extension.
std::optional<std::uint64_t> idle_time_ms(const char* display_name = nullptr);

}  // namespace halvo::platform
