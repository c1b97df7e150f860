#pragma once
// Bodies of the host's small desktop commands: clipboard text, idle time,
// the notification state and the developer tools.
#include "platform/desktop_activity.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::frame {
class App;
class Responder;
}  // namespace halvo::frame

namespace halvo::desktop {

// The clipboard's text: null when it holds no text, "" for an empty text,
// otherwise the text up to its first NUL. Never fails, and never holds the
// event loop: when another program owns the clipboard, its answer is read
// on a runtime worker and waited for at most kClipboardDeadline (then null).
void read_clipboard_text(frame::App& app, std::shared_ptr<frame::Responder> responder);
inline constexpr std::chrono::milliseconds kClipboardDeadline{500};

// The text of a clipboard that this program holds itself, through the
// toolkit (no other program is asked).
nlohmann::json own_clipboard_text();
// The answer for clipboard bytes as another program handed them over:
// null for none, else the text up to its first NUL, with every byte that is
// not UTF-8 read as U+FFFD.
nlohmann::json clipboard_text_answer(const std::optional<std::string>& utf8);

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
