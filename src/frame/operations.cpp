#include "frame/operations.h"

#include "frame/app.h"
#include "frame/capabilities.h"
#include "frame/command_error.h"
#include "frame/guard.h"
#include "frame/logging.h"
#include "frame/plugins/autostart_entry.h"
#include "frame/plugins/opener.h"
#include "frame/plugins/plugins.h"
#include "frame/window.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

namespace halvo::frame {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 9> kHostEvents = {
    "ws-message",       "ws-state",  "ws-error",        "cert-tofu",
    "status-change",    "ptt-state", "upload-progress", "update-download-progress",
    "window-fullscreen"};

struct Call {
  App& app;
  Invocation& inv;
  std::string group;
  std::string name;
  Permit permit;

  const json& arg(std::string_view key) const {
    static const json kNull;
    if (!inv.args.is_object()) return kNull;
    auto it = inv.args.find(key);
    return it == inv.args.end() ? kNull : *it;
  }
  std::string str(std::string_view key) const {
    const auto& v = arg(key);
    if (!v.is_string()) throw CommandError("missing or invalid `" + std::string(key) + "`: a string is required");
    return v.get<std::string>();
  }
  double num(std::string_view key) const {
    const auto& v = arg(key);
    if (!v.is_number()) throw CommandError("missing or invalid `" + std::string(key) + "`: a number is required");
    return v.get<double>();
  }
  bool flag(std::string_view key, bool fallback = false) const {
    const auto& v = arg(key);
    return v.is_boolean() ? v.get<bool>() : fallback;
  }
  // The window an operation acts on: the one named by `label`, else the caller.
  WebWindow& window() const {
    std::string label = arg("label").is_string() ? arg("label").get<std::string>() : inv.window_label;
    WebWindow* w = app.windows().get(label);
    if (!w) throw CommandError("window not found: " + label);
    return *w;
  }
  WebWindow& caller() const {
    WebWindow* w = app.windows().get(inv.window_label);
    if (!w) throw CommandError("window not found: " + inv.window_label);
    return *w;
  }
  fs::path scoped_path(std::string_view key = "path") const {
    fs::path p = str(key);
    if (!permit.admits_path(p, app.log_dir())) throw CommandError("forbidden path: " + p.string());
    return p.lexically_normal();
  }
};

json size_json(QSize s, qreal ratio) {
  return {{"width", qRound(s.width() * ratio)}, {"height", qRound(s.height() * ratio)}};
}
json point_json(QPoint p, qreal ratio) { return {{"x", qRound(p.x() * ratio)}, {"y", qRound(p.y() * ratio)}}; }

void write_atomically(const fs::path& target, const std::string& bytes) {
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw CommandError("failed to write " + target.string() + ": " + std::strerror(errno));
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw CommandError("failed to write " + target.string() + ": " + std::strerror(err));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw CommandError("failed to write " + target.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp);
    throw CommandError("failed to write " + target.string() + ": " + ec.message());
  }
}

json window_op(Call& c) {
  const auto& n = c.name;
  if (n == "get_all_windows") {
    json labels = json::array();
    for (auto* w : c.app.windows().all()) labels.push_back(w->label());
    return labels;
  }
  WebWindow& w = c.window();
  const qreal ratio = w.devicePixelRatioF();
  if (n == "show") {
    w.show();
  } else if (n == "hide") {
    w.hide();
  } else if (n == "close") {
    w.close();
  } else if (n == "destroy") {
    w.destroy();
  } else if (n == "minimize") {
    w.showMinimized();
  } else if (n == "maximize") {
    w.showMaximized();
  } else if (n == "unmaximize") {
    w.showNormal();
  } else if (n == "toggle_maximize") {
    w.isMaximized() ? w.showNormal() : w.showMaximized();
  } else if (n == "unminimize") {
    w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    w.show();
  } else if (n == "set_focus") {
    w.show();
    w.raise();
    w.activateWindow();
  } else if (n == "start_dragging") {
    if (w.windowHandle()) w.windowHandle()->startSystemMove();
  } else if (n == "is_visible") {
    return w.isVisible();
  } else if (n == "is_maximized") {
    return w.isMaximized();
  } else if (n == "is_minimized") {
    return w.isMinimized();
  } else if (n == "is_fullscreen") {
    return w.isFullScreen();
  } else if (n == "is_focused") {
    return w.isActiveWindow();
  } else if (n == "is_decorated") {
    return !(w.windowFlags() & Qt::FramelessWindowHint);
  } else if (n == "is_always_on_top") {
    return static_cast<bool>(w.windowFlags() & Qt::WindowStaysOnTopHint);
  } else if (n == "is_resizable") {
    return w.minimumSize() != w.maximumSize();
  } else if (n == "is_enabled" || n == "is_closable" || n == "is_minimizable" || n == "is_maximizable") {
    return w.isEnabled();
  } else if (n == "inner_size") {
    return size_json(w.size(), ratio);
  } else if (n == "outer_size") {
    return size_json(w.frameGeometry().size(), ratio);
  } else if (n == "inner_position") {
    return point_json(w.geometry().topLeft(), ratio);
  } else if (n == "outer_position") {
    return point_json(w.frameGeometry().topLeft(), ratio);
  } else if (n == "scale_factor") {
    return ratio;
  } else if (n == "set_size") {
    w.resize(qRound(c.num("width")), qRound(c.num("height")));
  } else if (n == "set_min_size") {
    w.setMinimumSize(qRound(c.num("width")), qRound(c.num("height")));
  } else if (n == "set_position") {
    w.move(qRound(c.num("x")), qRound(c.num("y")));
  } else if (n == "set_fullscreen") {
    w.set_full_screen(c.flag("fullscreen"));
  } else if (n == "request_user_attention") {
    QApplication::alert(&w);
  } else if (n == "intercept_close") {
    w.set_intercept_close(c.flag("intercept", true));
  } else if (n == "title") {
    return w.windowTitle().toStdString();
  } else if (n == "theme") {
    return "dark";
  } else {
    throw CommandError("window." + n + " is not supported");
  }
  return nullptr;
}

WindowConfig window_config_from(const std::string& label, const json& o) {
  WindowConfig config;
  config.label = label;
  std::string url = o.value("url", "index.html");
  // Windows load the application's own pages only.
  if (url.find("://") != std::string::npos || url.starts_with("//")) {
    throw CommandError("a window can only load the application's own pages: " + url);
  }
  config.url = url;
  config.title = o.value("title", "Halvo");
  config.width = static_cast<int>(o.value("width", 800.0));
  config.height = static_cast<int>(o.value("height", 600.0));
  config.decorations = o.value("decorations", true);
  config.transparent = o.value("transparent", false);
  config.theme = o.value("theme", "dark");
  config.always_on_top = o.value("alwaysOnTop", false);
  config.skip_taskbar = o.value("skipTaskbar", false);
  config.resizable = o.value("resizable", true);
  config.focus = o.value("focus", true);
  config.visible = o.value("visible", true);
  config.center = !o.contains("x") && !o.contains("y");
  return config;
}

json webview_op(Call& c) {
  if (c.name == "create_webview_window") {
    std::string label = c.str("label");
    const json& options = c.arg("options").is_object() ? c.arg("options") : json::object();
    auto config = window_config_from(label, options);
    bool show = config.visible;
    config.visible = false;
    WebWindow* w = c.app.windows().create(config);
    if (options.contains("x") || options.contains("y")) {
      w->move(static_cast<int>(options.value("x", 0.0)), static_cast<int>(options.value("y", 0.0)));
    }
    if (show) {
      if (config.focus) {
        w->show();
      } else {
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->show();
      }
    }
    return nullptr;
  }
  if (c.name == "get_all_webviews") {
    json labels = json::array();
    for (auto* w : c.app.windows().all()) labels.push_back(w->label());
    return labels;
  }
  WebWindow& w = c.caller();
  if (c.name == "set_zoom") {
    double factor = c.num("factor");
    if (!(factor >= 0.25 && factor <= 5.0)) throw CommandError("zoom factor out of range: " + std::to_string(factor));
    w.view()->setZoomFactor(factor);
    return nullptr;
  }
  if (c.name == "toggle_devtools") {
    w.toggle_devtools();
    return nullptr;
  }
  throw CommandError("webview." + c.name + " is not supported");
}

json event_op(Call& c) {
  std::string event = c.str("event");
  if (is_host_event(event)) throw CommandError("the event `" + event + "` can only be sent by the host");
  const json& payload = c.arg("payload");
  if (c.name == "emit") {
    c.app.windows().broadcast_event(event, payload);
  } else if (c.name == "emit_to") {
    std::string target = c.str("target");
    if (WebWindow* w = c.app.windows().get(target)) w->deliver_event(event, payload);
  }
  // listen and unlisten are kept by the page itself.
  return nullptr;
}

json fs_op(Call& c) {
  const auto& n = c.name;
  std::error_code ec;
  if (n == "write_file") {
    auto path = c.scoped_path();
    auto data =
        QByteArray::fromBase64(QByteArray::fromStdString(c.str("dataBase64")), QByteArray::AbortOnBase64DecodingErrors);
    if (data.isNull() && !c.str("dataBase64").empty()) throw CommandError("invalid base64 data");
    write_atomically(path, data.toStdString());
  } else if (n == "write_text_file") {
    auto path = c.scoped_path();
    std::string contents = c.str("contents");
    if (c.flag("append")) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) throw CommandError("failed to open " + path.string() + ": " + std::strerror(errno));
      ssize_t written = ::write(fd, contents.data(), contents.size());
      int err = errno;
      ::close(fd);
      if (written != static_cast<ssize_t>(contents.size())) {
        throw CommandError("failed to append to " + path.string() + ": " + std::strerror(err));
      }
    } else {
      write_atomically(path, contents);
    }
  } else if (n == "read_text_file" || n == "read_file") {
    auto path = c.scoped_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandError("failed to read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (n == "read_file") return QByteArray::fromStdString(ss.str()).toBase64().toStdString();
    return ss.str();
  } else if (n == "mkdir") {
    auto path = c.scoped_path();
    if (c.flag("recursive")) {
      fs::create_directories(path, ec);
    } else {
      fs::create_directory(path, ec);
    }
    if (ec) throw CommandError("failed to create " + path.string() + ": " + ec.message());
  } else if (n == "exists") {
    return fs::exists(c.scoped_path(), ec);
  } else if (n == "read_dir") {
    auto path = c.scoped_path();
    json entries = json::array();
    for (const auto& e : fs::directory_iterator(path, ec)) {
      entries.push_back({{"name", e.path().filename().string()}, {"isDirectory", e.is_directory()}});
    }
    if (ec) throw CommandError("failed to read " + path.string() + ": " + ec.message());
    return entries;
  } else if (n == "remove") {
    auto path = c.scoped_path();
    if (!fs::remove(path, ec) || ec) {
      throw CommandError("failed to remove " + path.string() + ": " + (ec ? ec.message() : "no such file"));
    }
  } else {
    throw CommandError("fs." + n + " is not available yet");
  }
  return nullptr;
}

json path_op(Call& c) {
  const auto& n = c.name;
  if (n == "app_log_dir") return c.app.log_dir().string();
  if (n == "app_data_dir") return c.app.data_dir().string();
  if (n == "resolve_directory") {
    std::string dir = c.str("directory");
    if (dir == "AppLog") return c.app.log_dir().string();
    if (dir == "AppData" || dir == "AppLocalData") return c.app.data_dir().string();
    throw CommandError("unknown directory: " + dir);
  }
  if (n == "join" || n == "resolve") {
    fs::path joined;
    for (const auto& part : c.arg("paths")) {
      if (!part.is_string()) throw CommandError("every path part must be a string");
      joined /= part.get<std::string>();
    }
    if (n == "resolve") joined = fs::absolute(joined);
    return joined.lexically_normal().string();
  }
  fs::path p = c.str("path");
  if (n == "basename") return p.filename().string();
  if (n == "dirname") return p.parent_path().string();
  if (n == "extname") return p.extension().string().empty() ? "" : p.extension().string().substr(1);
  if (n == "is_absolute") return p.is_absolute();
  if (n == "normalize") return p.lexically_normal().string();
  throw CommandError("path." + n + " is not supported");
}

json app_op(Call& c) {
  const auto& id = c.app.context().identity;
  if (c.name == "name") return id.product_name;
  if (c.name == "version") return id.version;
  if (c.name == "identifier") return id.identifier;
  if (c.name == "framework_version") return std::string("Qt ") + qVersion();
  if (c.name == "bundle_type") return nullptr;
  return nullptr;  // listeners are kept by the page
}

json opener_op(Call& c) {
  if (c.name == "open_url") {
    std::string url = c.str("url");
    if (!c.permit.admits_url(url)) throw CommandError("Not allowed to open url " + url);
    plugins::open_url_with_system(url);
    return nullptr;
  }
  if (c.name == "reveal_item_in_dir") {
    fs::path path = c.str("path");
    if (!path.is_absolute()) throw CommandError("not an absolute path: " + path.string());
    std::error_code ec;
    if (!fs::exists(path, ec)) throw CommandError("no such file: " + path.string());
    auto uri = QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
    auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{uri} << QString();
    auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())));
    }
    return nullptr;
  }
  throw CommandError("opener." + c.name + " is not supported");
}

bool notifications_available() {
  auto bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface() &&
         bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

json notification_op(Call& c) {
  if (c.name == "is_permission_granted") return notifications_available();
  if (c.name == "request_permission" || c.name == "permission_state") {
    return notifications_available() ? "granted" : "denied";
  }
  if (c.name == "notify" || c.name == "show") {
    const json& o = c.arg("options").is_object() ? c.arg("options") : c.inv.args;
    auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "Notify");
    call << QString::fromStdString(c.app.context().identity.product_name) << 0u << QString()
         << QString::fromStdString(o.value("title", "")) << QString::fromStdString(o.value("body", "")) << QStringList()
         << QVariantMap() << -1;
    auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      throw CommandError("failed to show the notification: " + reply.errorMessage().toStdString());
    }
    return nullptr;
  }
  throw CommandError("notification." + c.name + " is not supported");
}

json autostart_op(Call& c) {
  auto* plugin = c.app.find_plugin<plugins::AutostartPlugin>();
  std::vector<std::string> args = plugin ? plugin->args() : std::vector<std::string>{};
  plugins::AutostartEntry entry(c.app.context().identity.identifier, c.app.context().identity.product_name);
  if (c.name == "is_enabled") return entry.enabled();
  if (c.name == "enable") {
    entry.enable(QCoreApplication::applicationFilePath().toStdString(), args);
    return nullptr;
  }
  if (c.name == "disable") {
    entry.disable();
    return nullptr;
  }
  throw CommandError("autostart." + c.name + " is not supported");
}

void message_dialog(Call& c) {
  std::string kind = c.arg("kind").is_string() ? c.arg("kind").get<std::string>() : "info";
  auto icon = kind == "error"     ? QMessageBox::Critical
              : kind == "warning" ? QMessageBox::Warning
                                  : QMessageBox::Information;
  auto* box = new QMessageBox(
      icon,
      QString::fromStdString(c.arg("title").is_string() ? c.arg("title").get<std::string>()
                                                        : c.app.context().identity.product_name),
      QString::fromStdString(c.str("message")), QMessageBox::NoButton, c.app.windows().get(c.inv.window_label));
  box->setAttribute(Qt::WA_DeleteOnClose);
  auto label = [&](std::string_view key, const char* fallback) {
    return QString::fromStdString(c.arg(key).is_string() ? c.arg(key).get<std::string>() : fallback);
  };
  QAbstractButton* yes = nullptr;
  if (c.name == "message") {
    yes = box->addButton(label("okLabel", "OK"), QMessageBox::AcceptRole);
  } else {
    bool ask = c.name == "ask";
    yes = box->addButton(label("okLabel", ask ? "Yes" : "OK"), QMessageBox::AcceptRole);
    box->addButton(label("cancelLabel", ask ? "No" : "Cancel"), QMessageBox::RejectRole);
  }
  auto responder = c.inv.responder;
  bool answer_bool = c.name != "message";
  // Opened without a nested event loop; the call is answered when it closes.
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, responder, answer_bool](int) {
    guarded("a message dialog", [&] {
      if (answer_bool) {
        responder->resolve(box->clickedButton() == yes);
      } else {
        responder->resolve(nullptr);
      }
    });
  });
  box->open();
}

void file_dialog(Call& c) {
  auto* dialog = new QFileDialog(c.app.windows().get(c.inv.window_label));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  bool save = c.name == "save";
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (!save) {
    dialog->setFileMode(c.flag("directory")  ? QFileDialog::Directory
                        : c.flag("multiple") ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
  }
  if (c.arg("title").is_string()) dialog->setWindowTitle(QString::fromStdString(c.arg("title").get<std::string>()));
  if (c.arg("defaultPath").is_string()) {
    QString path = QString::fromStdString(c.arg("defaultPath").get<std::string>());
    QFileInfo info(path);
    if (info.isDir()) {
      dialog->setDirectory(path);
    } else {
      if (info.isAbsolute()) dialog->setDirectory(info.absolutePath());
      dialog->selectFile(info.fileName());
    }
  }
  QStringList filters;
  for (const auto& f : c.arg("filters")) {
    QStringList patterns;
    for (const auto& ext : f.value("extensions", json::array()))
      patterns << "*." + QString::fromStdString(ext.get<std::string>());
    filters << QString::fromStdString(f.value("name", "")) + " (" + patterns.join(' ') + ")";
  }
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  auto responder = c.inv.responder;
  bool multiple = !save && c.flag("multiple");
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, responder, multiple](int result) {
    guarded("a file dialog", [&] {
      QStringList files = dialog->selectedFiles();
      if (result != QDialog::Accepted || files.isEmpty()) {
        responder->resolve(nullptr);
      } else if (multiple) {
        json list = json::array();
        for (const auto& f : files) list.push_back(f.toStdString());
        responder->resolve(list);
      } else {
        responder->resolve(files.front().toStdString());
      }
    });
  });
  dialog->open();
}

json process_op(Call& c) {
  if (c.name == "exit") {
    c.app.exit(static_cast<int>(c.num("code")));
    return nullptr;
  }
  if (c.name == "restart") {
    c.app.restart();  // throws when the new process cannot be started
    return nullptr;
  }
  throw CommandError("process." + c.name + " is not supported");
}

}  // namespace

bool is_host_event(std::string_view name) {
  for (auto e : kHostEvents) {
    if (e == name) return true;
  }
  return false;
}

bool handle_operation(App& app, Invocation& inv) {
  std::string_view cmd = inv.command;
  if (!cmd.starts_with(kOperationPrefix)) return false;
  cmd.remove_prefix(kOperationPrefix.size());
  auto bar = cmd.find('|');
  if (bar == std::string_view::npos) {
    inv.responder->reject("Command " + inv.command + " not found");
    return true;
  }
  std::string group(cmd.substr(0, bar));
  std::string name(cmd.substr(bar + 1));
  std::string op = group + ":" + name;
  WebWindow* window = app.windows().get(inv.window_label);
  auto permit = app.capabilities().check(op, inv.window_label, window && window->page_is_app_origin());
  if (!permit) {
    inv.responder->reject(group + "." + name + " not allowed on window \"" + inv.window_label + "\"");
    return true;
  }
  Call call{app, inv, group, name, std::move(*permit)};
  try {
    if (const auto* handler = app.operation_handler(group)) {
      (*handler)(app, inv, name, call.permit);
    } else if (group == "window") {
      inv.responder->resolve(window_op(call));
    } else if (group == "webview") {
      inv.responder->resolve(webview_op(call));
    } else if (group == "event") {
      inv.responder->resolve(event_op(call));
    } else if (group == "fs") {
      inv.responder->resolve(fs_op(call));
    } else if (group == "path") {
      inv.responder->resolve(path_op(call));
    } else if (group == "app") {
      inv.responder->resolve(app_op(call));
    } else if (group == "opener") {
      inv.responder->resolve(opener_op(call));
    } else if (group == "notification") {
      inv.responder->resolve(notification_op(call));
    } else if (group == "autostart") {
      inv.responder->resolve(autostart_op(call));
    } else if (group == "process") {
      inv.responder->resolve(process_op(call));
    } else if (group == "dialog") {
      if (name == "open" || name == "save") {
        file_dialog(call);
      } else {
        message_dialog(call);
      }
    } else if (group == "updater") {
      inv.responder->reject("updater." + name + " is not available yet");
    } else {
      // menus, images, tray, the page-facing key-value store, shortcuts, resources
      inv.responder->reject(group + "." + name + " is not supported");
    }
  } catch (const std::exception& e) {
    inv.responder->reject(e.what());
  } catch (...) {
    inv.responder->reject(group + "." + name + " failed");
  }
  return true;
}

}  // namespace halvo::frame
