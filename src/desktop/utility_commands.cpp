/*
 * Answers the host's small desktop commands. Clipboard text is read through the toolkit when that
 * cannot block, and otherwise on a runtime worker. Either way it ends as UTF-8 cut at the first
 * NUL by utf8_until_nul. Idle time and notification state turn platform queries into plain
 * numbers. open_devtools opens a window's developer tools only while they are closed.
 */
#include "desktop/utility_commands.h"

#include "frame/app.h"
#include "frame/invocation.h"
#include "frame/runtime.h"
#include "frame/window.h"
#include "platform/clipboard.h"
#include "platform/idle_time.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <boost/asio/post.hpp>

#include <limits>

namespace halvo::desktop {
namespace {

// Writes one code point as 1 to 4 UTF-8 bytes, chosen by range; for example, U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf8_until_nul(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u == 0) break;
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
    // (0x3D<<10) + 0x200 = U+1F600.
    if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

nlohmann::json own_clipboard_text() {
  if (!qGuiApp) return nullptr;
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
  // Only a real text entry: the toolkit's hasText() also counts file lists.
  if (!data || !data->hasFormat(QStringLiteral("text/plain"))) return nullptr;
  const QString text = data->text();
  // QString holds UTF-16, so its code units are viewed as char16_t without building another
  // string.
  return utf8_until_nul(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

nlohmann::json clipboard_text_answer(const std::optional<std::string>& utf8) {
  if (!utf8) return nullptr;
  // Decoding into QString and back makes the result valid UTF-8 whatever bytes the other program
  // handed over.
  const QString text = QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size()));
  return utf8_until_nul(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

void read_clipboard_text(frame::App& app, std::shared_ptr<frame::Responder> responder) {
  // The toolkit's own X11 clipboard waits for another owner inside the event
  // loop (up to seconds); it is asked only when this program is the owner,
  // or off X11.
  QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
  // In these cases the responder is resolved at once on the calling thread; only a foreign owner
  // on X11 moves to the runtime executor.
  if (!clipboard || QGuiApplication::platformName() != QLatin1String("xcb") || clipboard->ownsClipboard()) {
    responder->resolve(own_clipboard_text());
    return;
  }
  // The lambda holds its own copy of the shared pointer, since read_clipboard_text has returned
  // before the worker answers.
  boost::asio::post(app.runtime().executor(), [responder] {
    responder->resolve(clipboard_text_answer(platform::read_clipboard_text(kClipboardDeadline)));
  });
}

std::uint32_t idle_answer(std::optional<std::uint64_t> idle_ms) {
  if (!idle_ms) return 0;
  // The value is clamped rather than wrapped: 5,000,000,000 ms answers 4,294,967,295.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*idle_ms, std::numeric_limits<std::uint32_t>::max()));
}

nlohmann::json get_system_idle_time() { return idle_answer(platform::idle_time_ms()); }

std::uint32_t notification_state(const std::optional<platform::DesktopActivity>& activity,
                                 std::optional<bool> screen_locked) {
  // 0 only when both queries failed; a known unlocked screen with no activity data still goes on
  // to answer 5.
  if (!activity && !screen_locked) return 0;
  // Lock and screen saver are checked before full screen, so a locked screen over a full-screen
  // window answers 1.
  if (screen_locked.value_or(false) || (activity && activity->screen_saver_on)) return 1;
  if (activity && activity->fullscreen_window_active) return 2;
  return 5;
}

nlohmann::json shell_notification_state() {
  return notification_state(platform::query_desktop_activity(), platform::screen_locked());
}

nlohmann::json open_devtools(frame::App& app, const std::string& window_label) {
  frame::WebWindow* window = app.windows().get(window_label);
  if (!window || !window->view() || !window->view()->page()) return nullptr;
  // Opening only: a second request leaves open tools as they are.
  if (window->view()->page()->devToolsPage()) return nullptr;
  window->toggle_devtools();
  return nullptr;
}

}  // namespace halvo::desktop
