#pragma once
// Windows by label, each holding one web view of the shared profile, and
// the host's end of the command bridge.
#include "frame/app_context.h"
#include "frame/invocation.h"
#include "frame/media_permission.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace halvo::frame {

class WebWindow;

// Exposed to the page through the web channel as "halvo".
class BridgeObject : public QObject {
  Q_OBJECT
 public:
  explicit BridgeObject(WebWindow* window);
  Q_INVOKABLE void invoke(const QString& message);
 signals:
  void message(const QString& json);

 private:
  WebWindow* window_;
};

class WindowManager;

class WebWindow : public QWidget {
  Q_OBJECT
 public:
  WebWindow(WindowManager& manager, const WindowConfig& config);
  ~WebWindow() override;

  const std::string& label() const { return label_; }
  QWebEngineView* view() const { return view_; }
  // Sends one message (answer, event, channel data) to the page.
  void deliver(const QString& json);
  // The page's current URL is of the application's own origin.
  bool page_is_app_origin() const;
  // Gives the web channel to the page's document when it is one of the
  // application's own, and takes it away otherwise.
  void update_channel();
  void attach_channel(bool on);
  // Sends event `name` to this window's page only.
  void deliver_event(const std::string& name, const nlohmann::json& payload);
  // When set, a close request goes to the page as "window:close-requested"
  // instead of closing the window.
  void set_intercept_close(bool on) { intercept_close_ = on; }
  // Closes without asking the page; the window is destroyed.
  void destroy();
  void toggle_devtools();
  // Puts the window full screen, or back to how it was before.
  void set_full_screen(bool on);
  // Microphone and camera requests of this window's pages go to `handler`.
  void set_media_permission_handler(MediaPermissionHandler handler) { media_permission_ = std::move(handler); }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool filter_event(QObject* watched, QEvent* event);
  void on_feature_request(const QUrl& origin, int feature);

 private:
  friend class BridgeObject;
  WindowManager& manager_;
  std::string label_;
  QWebEngineView* view_ = nullptr;
  QWebChannel* channel_ = nullptr;
  QWebChannel* empty_channel_ = nullptr;
  BridgeObject* bridge_ = nullptr;
  bool channel_attached_ = false;
  QUrl home_;
  bool intercept_close_ = false;
  bool full_screen_ = false;
  bool page_full_screen_ = false;
  bool was_maximized_ = false;
  bool file_drops_ = true;
  QPointer<QWidget> devtools_;
  MediaPermissionHandler media_permission_;
};

struct PageInvocation {
  std::string window_label;
  nlohmann::json message;
};

class WindowManager {
 public:
  using InvocationSink = std::function<void(Invocation)>;
  // `profile_dir` holds the one persistent web profile every window shares.
  WindowManager(const AppContext& context, std::string invocation_key, std::string profile_dir, bool with_link_script,
                InvocationSink sink);
  ~WindowManager();

  WebWindow* create(const WindowConfig& config);
  WebWindow* get(const std::string& label) const;
  std::vector<WebWindow*> all() const;
  // Delivers `json` to every window, in call order.
  void broadcast(const QString& json);
  void destroy_all();

  QWebEngineProfile* profile() const { return profile_; }
  const std::string& invocation_key() const { return key_; }
  const QString& channel_script() const { return channel_script_; }
  void dispatch(WebWindow* from, const QString& message);
  void forget(WebWindow* window);
  // Delivers event `name` to every window.
  void broadcast_event(const std::string& name, const nlohmann::json& payload);
  // Decides a certificate error of a page's navigation or WebSocket: the
  // URL's authority as written ("host" or "host:port") and the presented
  // leaf's fingerprint; true accepts. Without one, every error is refused.
  using CertificateCheck = std::function<bool(const std::string& authority, const std::string& fingerprint)>;
  void set_certificate_check(CertificateCheck check) { certificate_check_ = std::move(check); }
  bool check_certificate(const std::string& authority, const std::string& fingerprint) const {
    return certificate_check_ && certificate_check_(authority, fingerprint);
  }
  // Hands an http(s) address that a window was asked to show to the
  // system's browser. Without one, such navigations are only refused.
  using ExternalOpener = std::function<void(const std::string& url)>;
  void set_external_opener(ExternalOpener opener) { external_opener_ = std::move(opener); }
  void open_externally(const std::string& url) const;
  // Told of every window that comes and goes.
  void on_change(std::function<void(const std::string& label, bool alive)> listener) {
    on_change_ = std::move(listener);
  }

 private:
  const AppContext& context_;
  std::string key_;
  InvocationSink sink_;
  QWebEngineProfile* profile_ = nullptr;
  class AppSchemeHandler* scheme_ = nullptr;
  QString channel_script_;
  std::map<std::string, QPointer<WebWindow>> windows_;
  std::function<void(const std::string&, bool)> on_change_;
  CertificateCheck certificate_check_;
  ExternalOpener external_opener_;
};

}  // namespace halvo::frame
