#pragma once
// The notification-area icon with its presence menu: show or hide window
// "main", pick a presence status, quit.
#include "frame/app_context.h"
#include "frame/events.h"

#include <QAction>
#include <QPointer>
#include <QSystemTrayIcon>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class QWidget;

namespace halvo::frame {
class App;
}

namespace halvo::tray {

// One entry of the icon's menu; changing the action's text relabels what the
// user sees.
struct TrayEntry {
  std::mutex mutex;
  QPointer<QAction> action;
};

// The seven relabelable entries, in menu order. The submenu "Status" is
// reached through its menu action.
struct TrayMenuState {
  TrayEntry show_hide;
  TrayEntry status;
  TrayEntry online;
  TrayEntry idle;
  TrayEntry dnd;
  TrayEntry offline;
  TrayEntry quit;
};

struct TrayLabels {
  std::string show_hide;
  std::string status;
  std::string online;
  std::string idle;
  std::string dnd;
  std::string offline;
  std::string quit;
};

// What the icon needs of the application.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Window "main", or nullptr when there is none.
  virtual QWidget* main_window() = 0;
  virtual frame::EventSink& events() = 0;
  virtual void exit(int code) = 0;
  virtual const frame::Icon& icon() = 0;
};

// Builds the menu and the icon and shows it; the icon lives until the
// application object goes away. Runs on the event-loop thread. Throws when
// the icon cannot be made. A desktop without a notification area is no
// failure: the icon appears once one starts.
std::shared_ptr<TrayMenuState> create_tray(frame::App& app);
std::shared_ptr<TrayMenuState> create_tray(std::shared_ptr<TrayHost> host);

// A click on the menu entry `id`.
void on_tray_menu_event(TrayHost& host, std::string_view id);
// Mouse activity on the icon: a left click toggles window "main".
void on_tray_icon_event(TrayHost& host, QSystemTrayIcon::ActivationReason reason);

// Relabels the seven entries in menu order; throws frame::CommandError at the
// first entry that no longer exists (the ones before it keep their new text).
// Answers null.
nlohmann::json update_tray_labels(TrayMenuState& state, const TrayLabels& labels);

// Shows, restores, raises and focuses `window` when it is hidden or
// minimized (always on top for the next 600 ms); hides it otherwise.
void toggle_main_window(QWidget* window);

// Whether a notification area is there to show the icon.
bool tray_host_available();

// While no notification area exists the menu's Quit cannot be reached, so a
// close request for window "main" ends the program with exit code 0.
void end_on_main_close_without_tray(frame::App& app);
void end_on_main_close_without_tray(std::shared_ptr<TrayHost> host);

}  // namespace halvo::tray
