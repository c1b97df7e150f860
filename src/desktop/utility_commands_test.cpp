/*
 * Tests the desktop utility commands against a real in-process Qt clipboard and against plain
 * inputs: clipboard text with its null and NUL-cut answers, UTF-16 to UTF-8 conversion, idle time
 * and notification state. qt_app makes one offscreen application on first use, and every clipboard
 * test calls it before touching the clipboard. The other tests call the answer functions directly
 * and compare their JSON or integer results.
 */
#include "desktop/utility_commands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace halvo::desktop {
namespace {

using nlohmann::json;

// Builds the application once and never destroys it; argc and argv are static because Qt keeps
// references to them while the application lives.
QGuiApplication& qt_app() {
  static int argc = 1;
  static char name[] = "desktop_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    // The clipboard lives in this process: no display is needed for it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

void set_clipboard(QMimeData* data) {
  // The clipboard needs an application object, so one is ensured first; the clipboard takes
  // ownership of data.
  qt_app();
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void set_clipboard_text(const QString& text) {
  auto* data = new QMimeData();
  data->setText(text);
  set_clipboard(data);
}

TEST(ClipboardText, AnswersNullWithoutTextAndTheTextUpToItsFirstNul) {
  qt_app();
  // A cleared clipboard, one holding only an image and one holding only file URLs all answer JSON
  // null, because only a text format counts.
  QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
  EXPECT_EQ(own_clipboard_text(), json(nullptr)) << "empty clipboard";

  auto* picture = new QMimeData();
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  picture->setImageData(image);
  set_clipboard(picture);
  EXPECT_EQ(own_clipboard_text(), json(nullptr)) << "picture only";

  auto* files = new QMimeData();
  files->setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
  set_clipboard(files);
  EXPECT_EQ(own_clipboard_text(), json(nullptr)) << "files only";

  struct Case {
    QString text;
    json expected;
  };
  const QChar lone_high(char16_t(0xD83D));
  const QChar lone_low(char16_t(0xDE00));
  // Text is cut at the first NUL, so "ab", NUL, "cd" gives "ab" and a leading NUL gives ""; empty
  // text answers "" rather than null; each unpaired surrogate, high or low, becomes one
  // replacement character.
  const Case cases[] = {
      {QString(), ""},
      {QStringLiteral("hello"), "hello"},
      {QString::fromUtf8("привет 😀"), "привет 😀"},
      {QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"), "ab"},
      {QString(QChar(0)) + QStringLiteral("x"), ""},
      {QStringLiteral("a") + lone_high + QStringLiteral("b"),
       "a\xEF\xBF\xBD"
       "b"},
      {QStringLiteral("a") + lone_low, "a\xEF\xBF\xBD"},
      {QString(lone_low) + lone_high, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    set_clipboard_text(c.text);
    EXPECT_EQ(own_clipboard_text(), c.expected) << c.expected.dump();
  }
}

TEST(ClipboardText, AnswersBytesFromAnotherOwnerUpToTheirFirstNul) {
  qt_app();
  // No bytes means null; empty bytes mean ""; bytes stop at the first NUL; valid UTF-8 passes
  // unchanged and an invalid byte is replaced.
  EXPECT_EQ(clipboard_text_answer(std::nullopt), json(nullptr));
  EXPECT_EQ(clipboard_text_answer(std::string()), "");
  EXPECT_EQ(clipboard_text_answer(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(clipboard_text_answer(std::string("\xF0\x9F\x98\x80 ok")), "\xF0\x9F\x98\x80 ok");
  EXPECT_EQ(clipboard_text_answer(std::string("a\xFF"
                                              "b")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8UntilNul, PairsSurrogatesAndReplacesLoneOnes) {
  EXPECT_EQ(utf8_until_nul(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_until_nul(std::u16string_view(u"\xD800", 1)), "\xEF\xBF\xBD");
  // The first high surrogate is followed by another high one, so it is replaced; the second one
  // pairs with the low surrogate into one four-byte sequence.
  EXPECT_EQ(utf8_until_nul(std::u16string(u"x\xDBFF\xDBFF\xDC00")), "x\xEF\xBF\xBD\xF4\x8F\xB0\x80");
  EXPECT_EQ(utf8_until_nul(u"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC");
}

TEST(IdleTime, AnswersZeroWhenNothingCanBeAskedAndSaturates) {
  // With nothing measured the answer is 0; a value beyond 32 bits, here 2^40, saturates to the
  // largest 32-bit value.
  EXPECT_EQ(idle_answer(std::nullopt), 0u);
  EXPECT_EQ(idle_answer(90000), 90000u);
  EXPECT_EQ(idle_answer(std::uint64_t{1} << 40), std::numeric_limits<std::uint32_t>::max());

  // No display to ask: 0, not an error.
  setenv("DISPLAY", ":65001", 1);
  EXPECT_EQ(get_system_idle_time(), json(0));
}

TEST(NotificationState, MapsWhatTheDesktopTells) {
  using platform::DesktopActivity;
  struct Case {
    std::optional<DesktopActivity> activity;
    std::optional<bool> locked;
    std::uint32_t expected;
  };
  // Nothing known gives 0 and a quiet, unlocked desktop gives 5; the second activity flag alone
  // gives 2; a lock or the first flag gives 1 and wins over the second flag.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0},
      {DesktopActivity{false, false}, std::nullopt, 5},
      {std::nullopt, false, 5},
      {DesktopActivity{false, true}, std::nullopt, 2},
      {DesktopActivity{false, true}, false, 2},
      {DesktopActivity{true, false}, std::nullopt, 1},
      {DesktopActivity{true, true}, false, 1},
      {DesktopActivity{false, true}, true, 1},
      {std::nullopt, true, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_state(c.activity, c.locked), c.expected)
        << (c.activity ? (c.activity->screen_saver_on ? "saver " : "") +
                             std::string(c.activity->fullscreen_window_active ? "fullscreen" : "")
                       : "no display")
        << " locked=" << (c.locked ? (*c.locked ? "yes" : "no") : "unknown");
  }
}

}  // namespace
}  // namespace halvo::desktop
