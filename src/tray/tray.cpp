/*
 * Builds the notification-area icon and its menu and routes their clicks to the application.
 * create_tray parents a TrayObjects owner to the application object and fills a menu with six
 * actions whose name and data carry a string id. Each action is wired through frame::guarded to
 * on_tray_menu_event. It returns a TrayMenuState of guarded pointers to those actions, which
 * update_tray_labels later relabels. AppTrayHost adapts frame::App to TrayHost, and the overloads
 * that take a TrayHost accept any other implementation.
 */
#include "tray/tray.h"

#include "frame/app.h"
#include "frame/command_error.h"
#include "frame/guard.h"
#include "frame/window.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>

namespace halvo::tray {
namespace {

// How long a raised window stays on top before release_always_on_top clears the flag.
constexpr auto kRaiseOnTop = std::chrono::milliseconds(600);

class AppTrayHost : public TrayHost {
 public:
  explicit AppTrayHost(frame::App& app) : app_(app) {}
  // Null when the application has no window named "main".
  QWidget* main_window() override { return app_.windows().get("main"); }
  frame::EventSink& events() override { return app_; }
  void exit(int code) override { app_.exit(code); }
  const frame::Icon& icon() override { return app_.context().default_window_icon; }

 private:
  frame::App& app_;
};

// Owns the menu and the icon for the life of the application object.
class TrayObjects : public QObject {
 public:
  explicit TrayObjects(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("halvo-tray")); }
  // The menu is made without a parent, so only this delete frees it. A QPointer reads null once
  // its object is gone, which makes the delete a no-op.
  ~TrayObjects() override {
    delete icon;
    delete menu;
  }
  QPointer<QSystemTrayIcon> icon;
  QPointer<QMenu> menu;
};

// Window "main" asks to close while there is no notification area.
class CloseWithoutTray : public QObject {
 public:
  CloseWithoutTray(QObject* parent, std::shared_ptr<TrayHost> host) : QObject(parent), host_(std::move(host)) {}

 protected:
  // Returning false lets the close still reach the window; exit is only requested when no
  // notification area exists.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close && !tray_host_available()) host_->exit(0);
    return false;
  }

 private:
  std::shared_ptr<TrayHost> host_;
};

// A 16x16 icon needs exactly 1024 bytes. Zero or negative sizes, or a buffer of any other length,
// fall back to a 1x1 transparent image.
QIcon make_icon(const frame::Icon& icon) {
  const bool usable =
      icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (!usable) {
    QImage empty(1, 1, QImage::Format_RGBA8888);
    empty.fill(Qt::transparent);
    return QIcon(QPixmap::fromImage(empty));
  }
  // The QImage only wraps the host's buffer; copy() gives the pixmap pixels of its own,
  // independent of that buffer.
  QImage image(icon.rgba.data(), icon.width, icon.height, icon.width * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

void set_always_on_top(QWidget* window, bool on) {
  // Through the native window: changing the widget's own flags would
  // re-create (and hide) it.
  if (QWindow* handle = window->windowHandle()) handle->setFlag(Qt::WindowStaysOnTopHint, on);
}

// Each raise has its own timer; the first to expire ends always-on-top. The
// timer dies with the window.
void release_always_on_top(QWidget* window) {
  QPointer<QWidget> target(window);
  QTimer::singleShot(kRaiseOnTop, window, [target] {
    if (target) set_always_on_top(target, false);
  });
}

// The id is stored both as the object name and as the action's data; create_tray reads the data
// back to dispatch clicks.
QAction* make_item(QObject* parent, const char* id, const char* label) {
  auto* action = new QAction(QString::fromUtf8(label), parent);
  action->setObjectName(QString::fromLatin1(id));
  action->setData(QString::fromLatin1(id));
  return action;
}

}  // namespace

std::shared_ptr<TrayMenuState> create_tray(frame::App& app) { return create_tray(std::make_shared<AppTrayHost>(app)); }

std::shared_ptr<TrayMenuState> create_tray(std::shared_ptr<TrayHost> host) {
  // The menu and the icon need a widget application, so any other application object is refused
  // before anything is built.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    throw std::runtime_error("failed to create the tray icon: no widget application");
  }
  auto* objects = new TrayObjects(QCoreApplication::instance());
  auto* menu = new QMenu();
  objects->menu = menu;

  QAction* show_hide = make_item(menu, "show_hide", "Show/Hide");
  auto* status_menu = new QMenu(QStringLiteral("Status"), menu);
  status_menu->setObjectName(QStringLiteral("status"));
  QAction* online = make_item(status_menu, "status_online", "Online");
  QAction* idle = make_item(status_menu, "status_idle", "Idle");
  QAction* dnd = make_item(status_menu, "status_dnd", "Do Not Disturb");
  QAction* offline = make_item(status_menu, "status_offline", "Offline");
  status_menu->addActions({online, idle, dnd, offline});
  QAction* quit = make_item(menu, "quit", "Quit");
  menu->addAction(show_hide);
  menu->addMenu(status_menu);
  menu->addAction(quit);

  // Each handler holds the host by shared pointer. Using objects as the context ends the
  // connections when objects is destroyed.
  for (QAction* action : {show_hide, online, idle, dnd, offline, quit}) {
    const std::string id = action->data().toString().toStdString();
    QObject::connect(action, &QAction::triggered, objects, [host, id] {
      frame::guarded("the tray menu entry " + id, [&] { on_tray_menu_event(*host, id); });
    });
  }

  auto* icon = new QSystemTrayIcon(make_icon(host->icon()), objects);
  objects->icon = icon;
  icon->setToolTip(QStringLiteral("Halvo"));
  icon->setContextMenu(menu);
  QObject::connect(icon, &QSystemTrayIcon::activated, objects, [host](QSystemTrayIcon::ActivationReason reason) {
    frame::guarded("the tray icon", [&] { on_tray_icon_event(*host, reason); });
  });
  // With no notification area yet, the toolkit shows the icon once one
  // appears.
  icon->show();

  // The actions belong to the menu. Once it is deleted, these pointers read null and
  // update_tray_labels throws.
  auto state = std::make_shared<TrayMenuState>();
  state->show_hide.action = show_hide;
  state->status.action = status_menu->menuAction();
  state->online.action = online;
  state->idle.action = idle;
  state->dnd.action = dnd;
  state->offline.action = offline;
  state->quit.action = quit;
  return state;
}

// quit exits with code 0 and show_hide toggles the window. The four status ids emit
// "status-change" with the bare word, so "status_dnd" sends "dnd". Any other id does nothing.
void on_tray_menu_event(TrayHost& host, std::string_view id) {
  const char* status = nullptr;
  if (id == "quit") {
    host.exit(0);
    return;
  }
  if (id == "show_hide") {
    toggle_main_window(host.main_window());
    return;
  }
  if (id == "status_online")
    status = "online";
  else if (id == "status_idle")
    status = "idle";
  else if (id == "status_dnd")
    status = "dnd";
  else if (id == "status_offline")
    status = "offline";
  if (!status) return;
  // A failed delivery changes nothing the user could act on.
  host.events().emit_to_all("status-change", status);
}

void on_tray_icon_event(TrayHost& host, QSystemTrayIcon::ActivationReason reason) {
  // Only Trigger toggles; double, middle and context clicks are ignored.
  if (reason == QSystemTrayIcon::Trigger) toggle_main_window(host.main_window());
}

nlohmann::json update_tray_labels(TrayMenuState& state, const TrayLabels& labels) {
  // Holds references, so the loop writes into the caller's state without copying labels.
  struct Step {
    TrayEntry& entry;
    const std::string& text;
    const char* name;
  };
  const Step steps[] = {
      {state.show_hide, labels.show_hide, "show_hide"},
      {state.status, labels.status, "status"},
      {state.online, labels.online, "status_online"},
      {state.idle, labels.idle, "status_idle"},
      {state.dnd, labels.dnd, "status_dnd"},
      {state.offline, labels.offline, "status_offline"},
      {state.quit, labels.quit, "quit"},
  };
  for (const auto& step : steps) {
    std::lock_guard lock(step.entry.mutex);
    if (!step.entry.action) {
      throw frame::CommandError(std::string("the tray menu entry `") + step.name + "` no longer exists");
    }
    step.entry.action->setText(QString::fromStdString(step.text));
  }
  // nullptr converts to a JSON null.
  return nullptr;
}

void toggle_main_window(QWidget* window) {
  if (!window) return;
  // A visible but minimized window counts as down, so a click restores it instead of hiding it.
  const bool up = window->isVisible() && !window->isMinimized();
  if (up) {
    window->hide();
    return;
  }
  // Clears only the minimized bit and keeps a maximized or full-screen state.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  // After show, so the native window exists; windowHandle is null before it does, and the flag
  // would be skipped.
  set_always_on_top(window, true);
  window->raise();
  window->activateWindow();
  release_always_on_top(window);
}

bool tray_host_available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void end_on_main_close_without_tray(frame::App& app) {
  end_on_main_close_without_tray(std::make_shared<AppTrayHost>(app));
}

void end_on_main_close_without_tray(std::shared_ptr<TrayHost> host) {
  QWidget* window = host->main_window();
  if (!window) return;
  // The filter is a child of the window, so it is deleted with the window and keeps the host alive
  // until then.
  window->installEventFilter(new CloseWithoutTray(window, std::move(host)));
}

}  // namespace halvo::tray
