#pragma once
// Bodies of the host's small desktop commands: clipboard text, idle time,
// the notification state and the developer tools.
#include "platform/desktop_activity.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::frame {
class App;
}

namespace halvo::desktop {

// The clipboard's text: null when it holds no text, "" for an empty text,
// otherwise the text up to its first NUL. Never fails.
nlohmann::json read_clipboard_text();

// UTF-8 of `text` up to its first NUL code unit; unpaired surrogates become
// U+FFFD.
std::string utf8_until_nul(std::u16string_view text);

// Milliseconds since the user's last input, 0 when that cannot be asked.
nlohmann::json get_system_idle_time();
// `idle_ms` as the command answers it: 0 for none, at most 2^32 - 1.
std::uint32_t idle_answer(std::optional<std::uint64_t> idle_ms);

// The desktop's state in the Windows user-notification numbering:
//   1  no user present: the screen saver runs or the session is locked;
//   2  busy: the active window of any program is full screen;
//   5  notifications are welcome;
//   0  nothing could be asked (no X display and no screen-saver service).
// The other numbers (3 exclusive-mode Direct3D, 4 presentation mode,
// 6 quiet time, 7 a store app in front) have no counterpart here and are
// never answered.
nlohmann::json shell_notification_state();
std::uint32_t notification_state(const std::optional<platform::DesktopActivity>& activity,
                                 std::optional<bool> screen_locked);

// Opens the developer tools of window `window_label`'s web view; does nothing
// when they are open already or the window is gone. Answers null.
nlohmann::json open_devtools(frame::App& app, const std::string& window_label);

}  // namespace halvo::desktop
