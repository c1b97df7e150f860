/*
 * Tests the tray on a private X server. One QApplication and one tray, built by create_tray, serve
 * the whole suite. Each test swaps a fresh hidden 200×150 widget into the FakeHost as the main
 * window. Tests drive the tray by triggering its QActions, by emitting the icon's activated signal
 * or by calling the tray functions directly. They then read the outcome from the host's recorded
 * events and exit codes and from the widget's state. FakeTrayHost plays a notification area and
 * connects through the DISPLAY that qt_app sets, so it works only after qt_app has run.
 */
#include "tray/tray.h"

#include "frame/command_error.h"
#include "platform/testing/private_display.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Xlib's macros (None, Bool, Status) last, after every C++ header.
#include <X11/Xlib.h>

namespace halvo::tray {
namespace {

using nlohmann::json;

// Every test runs on a private X server without notification area or window
// manager, and with no session bus, so that the toolkit uses the XEmbed tray.
QApplication& qt_app() {
  // The display is a function-local static made before the lambda below runs, so DISPLAY can name
  // it before QApplication connects.
  static platform::testing::PrivateDisplay display;
  static int argc = 1;
  static char name[] = "tray_test";
  static char* argv[] = {name, nullptr};
  // Allocated once and never deleted, so the application outlives every test in the process; the
  // environment is set first because QApplication picks its platform and display when it is
  // constructed.
  static QApplication* app = [] {
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvo-test-bus", 1);
    auto* a = new QApplication(argc, argv);
    // Closing the last window must not quit the application, so the end-on-close test can observe
    // the tray's own call to FakeHost::exit.
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

// Runs the event loop until `done` holds or 5 s have passed.
bool spin_until(const std::function<bool()>& done) {
  // Checks `done` before the deadline, so a condition that already holds returns true at once;
  // each pass handles events for at most 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void settle() {
  // Ten passes of at most 10 ms each give queued show, hide and X replies time to arrive when
  // there is no condition to wait for.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Accepts every event and keeps name and payload in order, so a test can check both how many
// events one action emitted and what they carried.
struct RecordingSink : frame::EventSink {
  std::vector<std::pair<std::string, json>> events;
  bool emit_to_all(std::string_view name, const json& payload) override {
    events.emplace_back(std::string(name), payload);
    return true;
  }
};

// The tray sees whatever main window the fixture last installed, possibly nullptr; exit codes are
// recorded instead of ending the process.
struct FakeHost : TrayHost {
  QWidget* window = nullptr;
  RecordingSink sink;
  std::vector<int> exits;
  frame::Icon image;
  QWidget* main_window() override { return window; }
  frame::EventSink& events() override { return sink; }
  void exit(int code) override { exits.push_back(code); }
  const frame::Icon& icon() override { return image; }
};

// A minimal XEmbed notification area: owns the tray selection, announces
// itself and records the windows that ask to be docked.
class FakeTrayHost {
 public:
  // Opens its own connection to the server named by DISPLAY, which qt_app must already have set;
  // throws when no server answers.
  FakeTrayHost() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display for the fake tray");
    Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    // Under the XEmbed system tray protocol, owning the screen-0 tray selection is what marks a
    // notification area as present.
    XSetSelectionOwner(display_, selection, window_, CurrentTime);
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(window_);
    // The MANAGER message goes to the root window with StructureNotifyMask, where clients waiting
    // for a tray learn the selection's new owner.
    XSendEvent(display_, root, False, StructureNotifyMask, &manager);
    // Flushes the requests so the selection and the announcement reach the server before the
    // constructor returns.
    XSync(display_, False);
  }
  ~FakeTrayHost() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  // Reads what has arrived; returns the windows that asked to be docked.
  const std::vector<unsigned long>& docked() {
    // Drains every queued event without blocking; ids accumulate across calls, so the returned
    // list only grows.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      // Opcode 0 in data.l[1] is the dock request, and data.l[2] carries the window asking to be
      // docked.
      if (event.type == ClientMessage && event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0) {
        docked_.push_back(static_cast<unsigned long>(event.xclient.data.l[2]));
      }
    }
    return docked_;
  }

 private:
  Display* display_;
  Window window_ = 0;
  Atom opcode_ = 0;
  std::vector<unsigned long> docked_;
};

class Tray : public ::testing::Test {
 protected:
  // Runs once for the suite, so every test shares the same icon and QActions and must leave them
  // usable for the next test.
  static void SetUpTestSuite() {
    qt_app();
    host = std::make_shared<FakeHost>();
    state = create_tray(host);
  }
  // Each test gets a new hidden widget and empty event and exit records; the tray itself is not
  // rebuilt.
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(200, 150);
    host->window = window.get();
    host->sink.events.clear();
    host->exits.clear();
  }
  // Clears the host's pointer before the fixture's unique_ptr destroys the widget, so the tray is
  // not left pointing at a deleted window.
  void TearDown() override { host->window = nullptr; }

  static QSystemTrayIcon* icon() {
    // Expects exactly one QSystemTrayIcon among the application's children; zero or several yield
    // nullptr.
    auto icons = qApp->findChildren<QSystemTrayIcon*>();
    return icons.size() == 1 ? icons.front() : nullptr;
  }
  static QMenu* menu() { return icon() ? icon()->contextMenu() : nullptr; }
  static QAction* entry(const std::string& id) {
    // findChildren searches recursively, which is how submenu entries such as status_online are
    // found. Matching uses the id in data(), not the label. menu() must be non-null.
    for (QAction* action : menu()->findChildren<QAction*>()) {
      if (action->data().toString().toStdString() == id) return action;
    }
    return nullptr;
  }
  static bool on_top(QWidget* w) {
    // A widget without a native window counts as not on top.
    return w->windowHandle() && w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
  }

  static inline std::shared_ptr<FakeHost> host;
  static inline std::shared_ptr<TrayMenuState> state;
  std::unique_ptr<QWidget> window;
};

TEST_F(Tray, MenuHasTheSevenEntriesInOrderWithTheirIdsAndLabels) {
  ASSERT_NE(icon(), nullptr);
  EXPECT_EQ(icon()->toolTip(), "Halvo");
  EXPECT_FALSE(icon()->icon().isNull());
  ASSERT_NE(menu(), nullptr);

  // The top level holds Show/Hide, the Status submenu and Quit; the four presence entries live
  // only in the submenu.
  const auto top = menu()->actions();
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0]->data().toString(), "show_hide");
  EXPECT_EQ(top[0]->text(), "Show/Hide");
  ASSERT_NE(top[1]->menu(), nullptr);
  EXPECT_EQ(top[1]->text(), "Status");
  EXPECT_EQ(top[2]->data().toString(), "quit");
  EXPECT_EQ(top[2]->text(), "Quit");

  const auto sub = top[1]->menu()->actions();
  const std::vector<std::pair<QString, QString>> expected = {{"status_online", "Online"},
                                                             {"status_idle", "Idle"},
                                                             {"status_dnd", "Do Not Disturb"},
                                                             {"status_offline", "Offline"}};
  ASSERT_EQ(sub.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sub[i]->data().toString(), expected[i].first);
    EXPECT_EQ(sub[i]->text(), expected[i].second);
  }
  // All seven entries, including the submenu's own action, are plain enabled actions with no
  // separator, check mark, shortcut or icon.
  for (QAction* a : {top[0], top[1], top[2], sub[0], sub[1], sub[2], sub[3]}) {
    EXPECT_FALSE(a->isSeparator());
    EXPECT_FALSE(a->isCheckable());
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(a->shortcut().isEmpty());
    EXPECT_TRUE(a->icon().isNull());
  }

  // The handles are the live entries, in table order.
  const std::vector<QAction*> handles = {state->show_hide.action, state->status.action, state->online.action,
                                         state->idle.action,      state->dnd.action,    state->offline.action,
                                         state->quit.action};
  // The state lists the submenu's four entries between Status and Quit, so Quit is seventh there
  // but third on the menu.
  const std::vector<QAction*> live = {top[0], top[1], sub[0], sub[1], sub[2], sub[3], top[2]};
  EXPECT_EQ(handles, live);
}

TEST_F(Tray, EachPresenceEntryEmitsItsStatus) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"status_online", "online"}, {"status_idle", "idle"}, {"status_dnd", "dnd"}, {"status_offline", "offline"}};
  // The record is cleared per case, so each trigger must emit exactly one "status-change" whose
  // payload is the bare status, e.g. status_dnd gives "dnd".
  for (const auto& [id, status] : cases) {
    host->sink.events.clear();
    ASSERT_NE(entry(id), nullptr) << id;
    entry(id)->trigger();
    ASSERT_EQ(host->sink.events.size(), 1u) << id;
    EXPECT_EQ(host->sink.events[0].first, "status-change");
    EXPECT_EQ(host->sink.events[0].second, json(status));
  }
  EXPECT_TRUE(host->exits.empty());
}

TEST_F(Tray, QuitEndsWithZeroAndUnknownIdsDoNothing) {
  // Ids are matched exactly and case-sensitively, so these three are ignored: nothing exits, emits
  // or shows the window.
  on_tray_menu_event(*host, "Quit");
  on_tray_menu_event(*host, "status_DND");
  on_tray_menu_event(*host, "status");
  EXPECT_TRUE(host->exits.empty());
  EXPECT_TRUE(host->sink.events.empty());
  EXPECT_FALSE(window->isVisible());

  // The real Quit entry records exit code 0 and sends no event.
  entry("quit")->trigger();
  EXPECT_EQ(host->exits, std::vector<int>{0});
  EXPECT_TRUE(host->sink.events.empty());
}

TEST_F(Tray, OnlyALeftClickOnTheIconTogglesWindowMain) {
  // Each of these reasons leaves the hidden window hidden, even after the event loop has run.
  for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick,
                      QSystemTrayIcon::Unknown}) {
    emit icon()->activated(reason);
    settle();
    EXPECT_FALSE(window->isVisible()) << reason;
  }
  // A Trigger shows the window before the signal returns, with no event-loop pass, and a second
  // Trigger hides it.
  emit icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window->isVisible());
  emit icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(Tray, RaiseShowsTheWindowOnTopFor600MsWithoutRecreatingIt) {
  window->show();
  // Showing the window and waiting for exposure creates the native window, so its id can be
  // compared after the raise.
  ASSERT_TRUE(spin_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
  const WId native = window->winId();
  window->hide();
  settle();

  // The raise sets the stay-on-top flag at once. The test then waits up to spin_until's 5 s for
  // the flag to clear. The window must stay visible with the same native id throughout.
  entry("show_hide")->trigger();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(on_top(window.get()));
  EXPECT_EQ(window->winId(), native);
  EXPECT_TRUE(spin_until([&] { return !on_top(window.get()); }));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->winId(), native);
}

TEST_F(Tray, ToggleHidesAnUpWindowAndRestoresAMinimizedOne) {
  window->show();
  settle();
  // A visible, non-minimized window is hidden by the toggle.
  toggle_main_window(window.get());
  EXPECT_FALSE(window->isVisible());

  window->showMinimized();
  settle();
  ASSERT_TRUE(window->isVisible());
  ASSERT_TRUE(window->isMinimized());
  // A minimized window still counts as visible, so the toggle restores it instead of hiding it.
  toggle_main_window(window.get());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(Tray, WithoutWindowMainTheToggleDoesNothing) {
  // With no main window, the menu entry, a left click and a direct nullptr call are all no-ops.
  host->window = nullptr;
  entry("show_hide")->trigger();
  emit icon()->activated(QSystemTrayIcon::Trigger);
  toggle_main_window(nullptr);
  EXPECT_TRUE(host->exits.empty());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(Tray, RelabelsAllSevenEntriesIncludingTheSubmenuTitle) {
  // Labels are given in the state's order; the empty last one is applied as given.
  TrayLabels ru{"Показать/Скрыть", "Статус", "В сети", "Отошёл", "Не беспокоить", "Не в сети", ""};
  // Success returns JSON null.
  EXPECT_EQ(update_tray_labels(*state, ru), json(nullptr));
  const auto top = menu()->actions();
  EXPECT_EQ(top[0]->text(), QString::fromUtf8("Показать/Скрыть"));
  // The Status label becomes the submenu's title.
  EXPECT_EQ(top[1]->menu()->title(), QString::fromUtf8("Статус"));
  const auto sub = top[1]->menu()->actions();
  EXPECT_EQ(sub[0]->text(), QString::fromUtf8("В сети"));
  EXPECT_EQ(sub[1]->text(), QString::fromUtf8("Отошёл"));
  EXPECT_EQ(sub[2]->text(), QString::fromUtf8("Не беспокоить"));
  EXPECT_EQ(sub[3]->text(), QString::fromUtf8("Не в сети"));
  EXPECT_EQ(top[2]->text(), QString());

  TrayLabels en{"Show/Hide", "Status", "Online", "Idle", "Do Not Disturb", "Offline", "Quit"};
  // Restores the English labels, since later tests share this tray.
  EXPECT_EQ(update_tray_labels(*state, en), json(nullptr));
  EXPECT_EQ(top[2]->text(), "Quit");
}

TEST(TrayLabels, StopsAtTheFirstEntryThatNoLongerExists) {
  // QAction needs the QApplication even though this test builds its own menu state and never
  // touches the shared tray.
  qt_app();
  TrayMenuState state;
  std::vector<std::unique_ptr<QAction>> actions;
  // Each of the seven handles points at an action owned by `actions`, all labelled "old".
  for (auto* e :
       {&state.show_hide, &state.status, &state.online, &state.idle, &state.dnd, &state.offline, &state.quit}) {
    actions.push_back(std::make_unique<QAction>("old"));
    e->action = actions.back().get();
  }
  // Destroying the fourth action leaves the idle handle referring to an entry that no longer
  // exists.
  actions[3].reset();  // "status_idle" is gone

  TrayLabels labels{"a", "b", "c", "d", "e", "f", "g"};
  try {
    update_tray_labels(state, labels);
    FAIL() << "expected an error";
  } catch (const frame::CommandError& e) {
    EXPECT_STREQ(e.what(), "the tray menu entry `status_idle` no longer exists");
  }
  // Entries before the missing one are already relabelled and those after it untouched, so a
  // failure leaves the labels partly updated.
  EXPECT_EQ(actions[0]->text(), "a");
  EXPECT_EQ(actions[1]->text(), "b");
  EXPECT_EQ(actions[2]->text(), "c");
  for (int i = 4; i < 7; ++i) EXPECT_EQ(actions[i]->text(), "old") << i;
}

TEST_F(Tray, WithoutANotificationAreaClosingWindowMainEndsTheProgram) {
  // No selection owner exists on the private server, so tray_host_available is false and closing
  // the main window records exit 0.
  end_on_main_close_without_tray(host);
  window->show();
  settle();
  ASSERT_FALSE(tray_host_available());
  window->close();
  EXPECT_EQ(host->exits, std::vector<int>{0});

  // A notification area that starts later gets the icon, and from then on a
  // close no longer ends the program.
  FakeTrayHost tray;
  // The dock request shows the icon found the new area; the wait covers the toolkit noticing the
  // MANAGER announcement.
  EXPECT_TRUE(spin_until([&] { return !tray.docked().empty(); }));
  EXPECT_TRUE(tray_host_available());
  host->exits.clear();
  window->show();
  settle();
  window->close();
  // Once the icon is docked, closing the main window records no exit.
  EXPECT_TRUE(host->exits.empty());
}

}  // namespace
}  // namespace halvo::tray
