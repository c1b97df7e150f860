/*
 * Builds the application windows and connects their pages to the host. WindowManager owns the web
 * profile with the app-scheme handler and the shared page scripts, and keeps the live WebWindows
 * by label. A page's call comes in through BridgeObject::invoke to WindowManager::dispatch, which
 * checks key and origin and hands an Invocation with a Responder to the sink. Answers and events
 * go back through WebWindow::deliver. Each window's AppPage refuses foreign navigation, and the
 * window swaps its web channel so that only the application's own documents see the bridge.
 */
#include "frame/window.h"

#include "frame/app.h"

#include "frame/call_text.h"
#include "frame/guard.h"
#include "frame/logging.h"
#include "frame/page_scripts.h"
#include "frame/scheme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <openssl/crypto.h>

namespace halvo::frame {
namespace {

// Scripts run at document creation in the main world and on the main frame only, unless the caller
// changes that, as the channel guard does.
QWebEngineScript make_script(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

// Throws when the resource is missing, so a manager built without the bundled channel script fails
// at construction.
QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing resource " + path.toStdString());
  return QString::fromUtf8(file.readAll());
}

// Lengths are compared first because CRYPTO_memcmp compares equal sizes; its running time does not
// depend on where the bytes differ.
bool same_key(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_app_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

// An application window shows only the application's own pages: every
// top-level navigation elsewhere is refused, and an http(s) address goes to
// the system's browser instead.
class AppPage : public QWebEnginePage {
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent, const WindowManager& manager)
      : QWebEnginePage(profile, parent), manager_(manager) {}
  // Told, before a navigation of the main frame goes ahead, whether the
  // coming document is one of the application's own.
  std::function<void(bool own)> on_document_;

 protected:
  // Navigations inside frames pass untouched. Only main-frame navigations are judged here, and
  // each one not taken ends in false.
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
    if (!is_main_frame) return true;
    if (is_app_url(url)) {
      // The channel is in place before the new document exists.
      if (on_document_) on_document_(true);
      return true;
    }
    // Lets the end-to-end tests put a page of another origin into a window,
    // to show that it gets no bridge.
    static const QString test_origin = qEnvironmentVariable("HALVO_TEST_NAVIGABLE_ORIGIN");
    // The variable is read once per process. A navigation is let through only when scheme plus
    // "://" plus authority equals it exactly, and that document gets the empty channel.
    if (!test_origin.isEmpty() && url.scheme() + QStringLiteral("://") + url.authority() == test_origin) {
      if (on_document_) on_document_(false);
      return true;
    }
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    // A redirect to http(s) is refused without opening the browser; other schemes are only logged.
    if ((url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
        type != NavigationTypeRedirect) {
      guarded("opening " + address, [&] { manager_.open_externally(address); });
    } else {
      logger("halvo_client_lib::frame")->warn("refused a navigation of an application window to {}", address);
    }
    return false;
  }

 private:
  const WindowManager& manager_;
};

}  // namespace

BridgeObject::BridgeObject(WebWindow* window) : QObject(window), window_(window) {}

// An exception from dispatch is caught by guarded instead of being passed back into the web
// engine's call.
void BridgeObject::invoke(const QString& message) {
  guarded("a page's call", [&] { window_->manager_.dispatch(window_, message); });
}

WebWindow::WebWindow(WindowManager& manager, const WindowConfig& config)
    : QWidget(nullptr), manager_(manager), label_(config.label) {
  // Each option adds or clears one window flag; skip_taskbar does so through Qt::Tool.
  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (config.skip_taskbar) flags |= Qt::Tool;
  if (!config.maximizable) flags &= ~Qt::WindowMaximizeButtonHint;
  setWindowFlags(flags);
  setWindowTitle(QString::fromStdString(config.title));
  setObjectName(QString::fromStdString(config.label));
  if (config.transparent) setAttribute(Qt::WA_TranslucentBackground);
  resize(config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) setMinimumSize(config.min_width, config.min_height);
  // setFixedSize after resize pins a non-resizable window to its configured size, whatever minimum
  // was set.
  if (!config.resizable) setFixedSize(config.width, config.height);
  setAcceptDrops(config.file_drops);
  file_drops_ = config.file_drops;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  // The page is parented to the view and uses the manager's profile, so every window shares one
  // storage and the app-scheme handler.
  auto* page = new AppPage(manager.profile(), view_, manager);
  page->setBackgroundColor(config.transparent ? Qt::transparent : QColor(0x1e, 0x1f, 0x22));
  view_->setPage(page);
  connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
  // The page's Fullscreen API puts the window itself full screen, and back.
  connect(page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
    guarded("a full-screen request", [&] {
      request.accept();
      // Remembered so that leaving full screen some other way also ends the page's full-screen
      // element (see changeEvent).
      page_full_screen_ = request.toggleOn();
      set_full_screen(request.toggleOn());
    });
  });
  // The engine asks only about certificates it finds invalid (a server's
  // self-signed one, say): accepted only when the presented leaf is the one
  // trusted for that address, refused otherwise.
  connect(page, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
    const auto chain = error.certificateChain();
    const QUrl url = error.url();
    bool accepted = false;
    if (!chain.isEmpty()) {
      // The fingerprint is the leaf's SHA-256 as lower-case hex pairs joined by colons, so bytes
      // 0xAB 0x01 give "ab:01".
      QByteArray digest = chain.front().digest(QCryptographicHash::Sha256).toHex();
      std::string fingerprint;
      for (int i = 0; i < digest.size(); i += 2) {
        if (!fingerprint.empty()) fingerprint += ':';
        fingerprint += digest.mid(i, 2).toStdString();
      }
      // The authority is the host, put in brackets when it contains a colon, plus a port only when
      // the URL names one. An IPv6 host ::1 on port 8443 gives "[::1]:8443"; a host with no
      // explicit port gives the host alone.
      std::string authority = url.host(QUrl::FullyEncoded).toStdString();
      if (authority.find(':') != std::string::npos) authority = "[" + authority + "]";  // IPv6, as keys write it
      if (url.port() != -1) authority += ":" + std::to_string(url.port());
      // A check that cannot decide (an unreadable trust store, say) refuses.
      guarded("the certificate check for " + authority,
              [&] { accepted = manager_.check_certificate(authority, fingerprint); });
    }
    // An empty chain, a fingerprint that does not match, or a check that throws all end in
    // rejection.
    if (accepted) {
      error.acceptCertificate();
    } else {
      error.rejectCertificate();
    }
  });
  connect(page, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) {
            guarded("a permission request", [&] { on_feature_request(origin, feature); });
          });
  layout->addWidget(view_);
  // The filter watches the view and the children it has now; children added later are caught
  // through ChildAdded in filter_event.
  view_->installEventFilter(this);
  for (auto* child : view_->findChildren<QWidget*>()) child->installEventFilter(this);

  // There are two channels, one carrying the bridge object and one carrying nothing, and
  // attach_channel swaps between them. Both belong to the page.
  channel_ = new QWebChannel(page);
  empty_channel_ = new QWebChannel(page);
  bridge_ = new BridgeObject(this);
  channel_->registerObject(QStringLiteral("halvo"), bridge_);
  // The first page is the application's own; the channel goes with every
  // change of document to one that is not.
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);
  channel_attached_ = true;
  // Runs from acceptNavigationRequest, before the new document exists, so an own document finds
  // the bridge already attached.
  page->on_document_ = [this](bool own) { attach_channel(own); };
  connect(page, &QWebEnginePage::urlChanged, this, [this] { update_channel(); });
  // Each window's bridge script carries the channel library, the invocation key and the window's
  // label.
  page->scripts().insert(make_script(
      QStringLiteral("halvo-bridge"),
      QString::fromStdString(bridge_script(manager.channel_script().toStdString(), manager.invocation_key(), label_))));

  if (config.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  // The configured address becomes an app URL: "index.html?x=1" gives path "/index.html" and query
  // "x=1". Only the first '?' splits, and any later one stays in the query.
  QString path = QString::fromStdString(config.url);
  if (!path.startsWith('/')) path.prepend('/');
  QUrl url;
  url.setScheme(QString::fromLatin1(kAppScheme));
  url.setHost(QString::fromLatin1(kAppHost));
  url.setPath(path.section('?', 0, 0));
  if (path.contains('?')) url.setQuery(path.section('?', 1));
  // home_ is where update_channel sends the window back after an empty document.
  home_ = url;
  view_->load(url);
  if (config.visible) show();
}

WebWindow::~WebWindow() {
  guarded("forgetting a window", [&] {
    // The window is forgotten first, so the broadcast reaches the remaining windows and not this
    // one.
    manager_.forget(this);
    manager_.broadcast_event("window:destroyed", {{"label", label_}});
  });
}

void WebWindow::deliver(const QString& json) {
  // Answers, events and channel data reach the application's own pages only.
  if (!channel_attached_ || !page_is_app_origin()) return;
  // The message goes out as the bridge object's signal, which the channel carries to the page.
  emit bridge_->message(json);
}

bool WebWindow::page_is_app_origin() const { return is_app_url(view_->page()->url()); }

void WebWindow::attach_channel(bool on) {
  // Does nothing when the state is unchanged, so repeated calls do not set the channel again.
  if (on == channel_attached_) return;
  // Another document gets a channel without any object on it: the engine's
  // transport stays in place for the window, so that the application's own
  // page finds the bridge again whichever process it comes back in.
  view_->page()->setWebChannel(on ? channel_ : empty_channel_, QWebEngineScript::MainWorld);
  channel_attached_ = on;
}

void WebWindow::update_channel() {
  const QUrl url = view_->page()->url();
  const bool own = is_app_url(url);
  // Only detaching happens here; an own document is attached earlier, by acceptNavigationRequest.
  if (!own) attach_channel(false);
  // The engine asks nobody before it shows an empty document ("about:blank"
  // and the like); the window goes back to its own first page instead.
  if (!own && url.scheme() == QLatin1String("about")) {
    logger("halvo_client_lib::frame")
        ->warn("an application window was left for {}; back to its own page", url.toString().toStdString());
    view_->load(home_);
  }
}

void WebWindow::deliver_event(const std::string& name, const nlohmann::json& payload) {
  nlohmann::json message = {{"kind", "event"}, {"event", name}, {"payload", payload}};
  // Strings that are not valid UTF-8 are written with U+FFFD instead of making dump throw.
  deliver(QString::fromStdString(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void WebWindow::set_full_screen(bool on) {
  if (on == isFullScreen()) return;
  if (on) {
    // Remembered so that leaving full screen restores a maximized window as maximized.
    was_maximized_ = isMaximized();
    showFullScreen();
  } else if (was_maximized_) {
    showMaximized();
  } else {
    showNormal();
  }
}

void WebWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const bool full = isFullScreen();
  // full_screen_ holds the last state reported, so the page hears of each change once, however it
  // came about.
  if (full == full_screen_) return;
  full_screen_ = full;
  // Leaving full screen by any road ends the page's full-screen element too.
  if (!full && page_full_screen_) {
    page_full_screen_ = false;
    view_->page()->triggerAction(QWebEnginePage::ExitFullScreen);
  }
  guarded("telling the page of full screen", [&] { deliver_event("window-fullscreen", full); });
}

void WebWindow::closeEvent(QCloseEvent* event) {
  if (intercept_close_) {
    // The page decides: it hides the window, or destroys it.
    event->ignore();
    guarded("a close request", [&] { deliver_event("window:close-requested", {{"label", label_}}); });
    return;
  }
  // The window goes away; the process keeps running until it is asked to exit.
  event->accept();
  destroy();
}

void WebWindow::destroy() {
  // The window is hidden now and deleted once control returns to the event loop; its destructor
  // then forgets it and broadcasts window:destroyed.
  hide();
  deleteLater();
}

void WebWindow::toggle_devtools() {
  // A second call closes the open tools window, which deletes itself on close because of
  // WA_DeleteOnClose.
  if (devtools_) {
    devtools_->close();
    return;
  }
  auto* tools = new QWebEngineView();
  tools->setAttribute(Qt::WA_DeleteOnClose);
  tools->setWindowTitle(windowTitle() + " - DevTools");
  tools->resize(1000, 700);
  // The tools view, which has no parent and is its own top-level window, becomes the devtools page
  // of this window's page.
  view_->page()->setDevToolsPage(tools->page());
  tools->show();
  devtools_ = tools;
}

void WebWindow::on_feature_request(const QUrl& origin, int feature_value) {
  const auto feature = static_cast<QWebEnginePage::Feature>(feature_value);
  MediaKind kind;
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
      kind = MediaKind::microphone;
      break;
    case QWebEnginePage::MediaVideoCapture:
      kind = MediaKind::camera;
      break;
    case QWebEnginePage::MediaAudioVideoCapture:
      kind = MediaKind::microphone_and_camera;
      break;
    default:
      // Other requests are left as they are.
      return;
  }
  // Without a handler, the request gets no answer here.
  if (!media_permission_) return;
  // The page is held weakly and the answered flag is shared, so a later call of answer counts once
  // and does nothing if the page is gone by then.
  QPointer<QWebEnginePage> page(view_->page());
  auto answered = std::make_shared<bool>(false);
  MediaPermissionAnswer answer = [page, origin, feature, answered](bool allow) {
    if (*answered) return;
    *answered = true;
    if (!page) return;
    page->setFeaturePermission(
        origin, feature, allow ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
  };
  // The request is marked as the application's own only when both the asking origin and the page
  // now shown are app URLs.
  MediaPermissionRequest request{kind, origin.toString(QUrl::FullyEncoded).toStdString(),
                                 is_app_url(origin) && page_is_app_origin()};
  // A handler that fails refuses the request rather than leave it pending.
  if (!guarded("the media permission handler", [&] { media_permission_(request, answer); })) answer(false);
}

bool WebWindow::eventFilter(QObject* watched, QEvent* event) {
  // An exception while filtering leaves the event not taken, so it goes on to its target.
  bool taken = false;
  guarded("a window event", [&] { taken = filter_event(watched, event); });
  return taken;
}

bool WebWindow::filter_event(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded && watched == view_) {
    // The web view paints and takes input in a child widget made on demand.
    if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
      child->installEventFilter(this);
    return false;
  }
  if (!file_drops_) return false;
  auto paths_of = [](const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
      // Only local files count, and they are given as absolute paths; a drag carrying web links
      // alone is not accepted.
      if (url.isLocalFile()) paths.push_back(QFileInfo(url.toLocalFile()).absoluteFilePath().toStdString());
    }
    return paths;
  };
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Enter and move are taken only when local files are carried. Their events name no paths,
      // which come only with the drop.
      if (paths_of(drag->mimeData()).empty()) return false;
      drag->acceptProposedAction();
      deliver_event("window:drag-drop", {{"label", label_},
                                         {"type", event->type() == QEvent::DragEnter ? "enter" : "over"},
                                         {"paths", nlohmann::json::array()}});
      return true;
    }
    case QEvent::DragLeave:
      // Leave is reported but not taken, so the view still sees it.
      deliver_event("window:drag-drop", {{"label", label_}, {"type", "leave"}, {"paths", nlohmann::json::array()}});
      return false;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      auto paths = paths_of(drop->mimeData());
      // A drop without local files goes on to the web view untouched.
      if (paths.empty()) return false;
      drop->acceptProposedAction();
      deliver_event("window:drag-drop", {{"label", label_}, {"type", "drop"}, {"paths", paths}});
      return true;
    }
    default:
      return false;
  }
}

// Looks the window up by label and hands fn an accessor that lives only for this call. Throws
// WebViewUnavailable when the window or its page is missing.
void with_webview(App& app, const std::string& label, const std::function<void(WebViewAccess&)>& fn) {
  WebWindow* window = app.windows().get(label);
  if (!window) throw WebViewUnavailable("no window labelled \"" + label + "\"");
  if (!window->view() || !window->view()->page()) throw WebViewUnavailable("window \"" + label + "\" has no web view");
  struct Access : WebViewAccess {
    WebWindow* window;
    explicit Access(WebWindow* w) : window(w) {}
    void set_media_permission_handler(MediaPermissionHandler handler) override {
      window->set_media_permission_handler(std::move(handler));
    }
  } access(window);
  fn(access);
}

WindowManager::WindowManager(const AppContext& context, std::string invocation_key, std::string profile_dir,
                             bool with_link_script, InvocationSink sink)
    : context_(context), key_(std::move(invocation_key)), sink_(std::move(sink)) {
  // A named profile parented to the application, so its storage and cookies are kept under
  // profile_dir.
  profile_ = new QWebEngineProfile(QStringLiteral("halvo"), qApp);
  profile_->setPersistentStoragePath(QString::fromStdString(profile_dir));
  profile_->setCachePath(QString::fromStdString(profile_dir + "/cache"));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile_->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
  // Pages cannot open windows of their own through script.
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  // The pages copy through the Clipboard API, which writes only with this
  // on; reading stays off (pasting goes through the host's clipboard
  // command and the paste event).
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  profile_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  scheme_ = new AppSchemeHandler(context_.assets, context_.content_security_policy, profile_);
  profile_->installUrlSchemeHandler(kAppScheme, scheme_);
  QWebEngineScript guard = make_script(QStringLiteral("halvo-channel-guard"),
                                       QString::fromUtf8(channel_guard_script().data(), channel_guard_script().size()));
  // The channel guard is the only shared script that also runs in sub-frames.
  guard.setRunsOnSubFrames(true);
  profile_->scripts()->insert(guard);
  profile_->scripts()->insert(make_script(QStringLiteral("halvo-fetch"),
                                          QString::fromUtf8(fetch_shim_script().data(), fetch_shim_script().size())));
  if (with_link_script)
    profile_->scripts()->insert(make_script(QStringLiteral("halvo-links"),
                                            QString::fromUtf8(link_click_script().data(), link_click_script().size())));
  // Read from Qt's bundled resource; each window's bridge script embeds it.
  channel_script_ = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
}

WindowManager::~WindowManager() { destroy_all(); }

WebWindow* WindowManager::create(const WindowConfig& config) {
  // Labels are unique among live windows, and a duplicate throws before any window is built.
  if (get(config.label)) throw std::runtime_error("a window with the label `" + config.label + "` already exists");
  auto* window = new WebWindow(*this, config);
  if (!context_.default_window_icon.rgba.empty()) {
    const auto& icon = context_.default_window_icon;
    // A QImage built over an outside buffer does not own it, so copy() gives the pixmap pixels of
    // its own.
    QImage image(icon.rgba.data(), icon.width, icon.height, QImage::Format_RGBA8888);
    window->setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
  }
  // on_change_ hears of the new label only after the label is in the map.
  windows_[config.label] = window;
  if (on_change_) on_change_(config.label, true);
  return window;
}

WebWindow* WindowManager::get(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

std::vector<WebWindow*> WindowManager::all() const {
  std::vector<WebWindow*> out;
  for (const auto& [label, window] : windows_) {
    // Entries whose window is already gone read as null and are skipped.
    if (window) out.push_back(window.data());
  }
  return out;
}

void WindowManager::broadcast(const QString& json) {
  for (auto* window : all()) window->deliver(json);
}

void WindowManager::broadcast_event(const std::string& name, const nlohmann::json& payload) {
  for (auto* window : all()) window->deliver_event(name, payload);
}

void WindowManager::forget(WebWindow* window) {
  auto it = windows_.find(window->label());
  // The entry is erased only when it is this window or already null, so a different window with
  // the same label keeps its entry. on_change_ fires only on an erase.
  if (it != windows_.end() && (it->second == window || it->second.isNull())) {
    windows_.erase(it);
    if (on_change_) on_change_(window->label(), false);
  }
}

void WindowManager::destroy_all() {
  auto windows = all();
  if (on_change_) {
    for (auto* w : windows) on_change_(w->label(), false);
  }
  // The map is emptied before the deletes, so each destructor's forget finds nothing and
  // on_change_ is not called a second time. Their broadcasts then reach no window.
  windows_.clear();
  for (auto* window : windows) delete window;
}

void WindowManager::open_externally(const std::string& url) const {
  // Without an opener, external addresses are refused and logged.
  if (external_opener_) {
    external_opener_(url);
  } else {
    logger("halvo_client_lib::frame")->warn("refused a navigation of an application window to {}", url);
  }
}

void WindowManager::dispatch(WebWindow* from, const QString& message) {
  auto log = logger("halvo_client_lib::frame");
  // A lone surrogate in a text is read as U+FFFD, so that every call of the
  // page can be read and answered.
  nlohmann::json call = nlohmann::json::parse(replace_lone_surrogate_escapes(message.toStdString()), nullptr, false);
  if (!call.is_object()) {
    log->warn("could not read a call from window \"{}\" ({} bytes)", from->label(), message.size());
    return;
  }
  // Only the application's own pages, holding this run's key, reach the
  // host; anything else is dropped unanswered.
  auto key = call.find("key");
  if (key == call.end() || !key->is_string() || !same_key(key->get<std::string>(), key_) ||
      !from->page_is_app_origin()) {
    log->warn("refused an invocation without the application's key or origin");
    return;
  }
  // Calls failing the key, origin or id checks get no answer. From here on, a malformed call is
  // answered with a rejection.
  auto id_it = call.find("id");
  if (id_it == call.end() || id_it->is_null()) {
    log->warn("a call from window \"{}\" without an id cannot be answered", from->label());
    return;
  }
  QPointer<WebWindow> target(from);
  nlohmann::json id = *id_it;
  // Wherever the responder is called, it builds the answer there and queues delivery onto qApp's
  // thread. A window closed in the meantime leaves a null QPointer, and the answer is dropped. The
  // id is echoed back as sent, of whatever JSON type.
  auto responder = std::make_shared<Responder>([target, id](bool ok, nlohmann::json value) {
    nlohmann::json answer = {{"kind", "answer"}, {"id", id}, {"ok", ok}, {"value", std::move(value)}};
    QString text = QString::fromStdString(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    QMetaObject::invokeMethod(
        qApp,
        [target, text] {
          if (target) target->deliver(text);
        },
        Qt::QueuedConnection);
  });
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) {
    log->warn("a call from window \"{}\" names no command", from->label());
    responder->reject("malformed call: no command name");
    return;
  }
  Invocation invocation{from->label(), call["cmd"].get<std::string>(), nlohmann::json::object(), false,
                        std::move(responder)};
  // A call with "bytes" gets an empty binary value as args and the bytes flag, and any "args" it
  // carries are ignored. A call with neither key keeps an empty object.
  if (call.contains("bytes")) {
    invocation.bytes_payload = true;
    invocation.args = nlohmann::json::binary({});
  } else if (call.contains("args")) {
    invocation.args = std::move(call["args"]);
  }
  sink_(std::move(invocation));
}

}  // namespace halvo::frame
