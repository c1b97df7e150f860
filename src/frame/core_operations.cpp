// The frame's own operations: windows, web views, page events, paths and
// the application's identity.
#include "frame/operation_call.h"
#include "frame/operations.h"
#include "frame/window.h"

#include <QApplication>
#include <QStandardPaths>
#include <QWebEngineView>
#include <QWindow>

namespace halvo::frame {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json size_json(QSize s, qreal ratio) {
  return {{"width", qRound(s.width() * ratio)}, {"height", qRound(s.height() * ratio)}};
}
json point_json(QPoint p, qreal ratio) { return {{"x", qRound(p.x() * ratio)}, {"y", qRound(p.y() * ratio)}}; }

// Dispatches on the call name. Actions fall through to return JSON null, queries return their
// value at once, and an unknown name throws CommandError. The window list is answered before
// c.window() is consulted, since it needs no target window.
json window_op(OperationCall& c) {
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
    // Clears only the minimized bit, so a window that was maximized before it was minimized comes
    // back maximized.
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
    // A window counts as resizable unless its minimum and maximum sizes are equal.
    return w.minimumSize() != w.maximumSize();
  } else if (n == "is_enabled" || n == "is_closable" || n == "is_minimizable" || n == "is_maximizable") {
    // All four of these queries answer with the window's enabled state.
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
    // The ratio is returned as is, without rounding.
    return ratio;
  } else if (n == "set_size") {
    // The arguments are rounded to whole numbers and applied without scaling by the ratio.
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
    // Always answers "dark", whatever the window's configured theme.
    return "dark";
  } else {
    throw CommandError("window." + n + " is not supported");
  }
  return nullptr;
}

// Builds a window configuration from the page's options, each missing field taking the default
// shown. The window is centred only when neither x nor y is given.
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
  // Sizes are read as numbers and truncated: 800.7 becomes 800.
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

json webview_op(OperationCall& c) {
  if (c.name == "create_webview_window") {
    std::string label = c.str("label");
    const json& options = c.arg("options").is_object() ? c.arg("options") : json::object();
    auto config = window_config_from(label, options);
    // The window is created hidden so that it can be moved before it first appears; it is then
    // shown according to the requested visibility and focus.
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
        // This attribute shows the window without making it active, so focus stays where it was.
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
  // Zoom and devtools act on the calling window, not on a named target.
  WebWindow& w = c.caller();
  if (c.name == "set_zoom") {
    double factor = c.num("factor");
    // Written as a negated range test, so NaN is also refused.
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

json event_op(OperationCall& c) {
  std::string event = c.str("event");
  // Host-only events are refused before anything is sent to any window.
  if (is_host_event(event)) throw CommandError("the event `" + event + "` can only be sent by the host");
  const json& payload = c.arg("payload");
  if (c.name == "emit") {
    c.app.windows().broadcast_event(event, payload);
  } else if (c.name == "emit_to") {
    std::string target = c.str("target");
    // An unknown target label is ignored, and the call still succeeds.
    if (WebWindow* w = c.app.windows().get(target)) w->deliver_event(event, payload);
  }
  // listen and unlisten are kept by the page itself.
  return nullptr;
}

json path_op(OperationCall& c) {
  const auto& n = c.name;
  if (n == "app_log_dir") return c.app.log_dir().string();
  if (n == "app_data_dir") return c.app.data_dir().string();
  if (n == "resolve_directory") {
    std::string dir = c.str("directory");
    if (dir == "AppLog") return c.app.log_dir().string();
    if (dir == "AppData" || dir == "AppLocalData") return c.app.data_dir().string();
    if (dir == "Download") {
      // The user's download folder (XDG_DOWNLOAD_DIR), else ~/Downloads.
      QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
      if (path.isEmpty()) throw CommandError("the download folder is unknown");
      return path.toStdString();
    }
    throw CommandError("unknown directory: " + dir);
  }
  if (n == "join" || n == "resolve") {
    fs::path joined;
    // The parts are joined with /=, so an absolute part restarts the path: ["a", "/b"] gives "/b".
    for (const auto& part : c.arg("paths")) {
      if (!part.is_string()) throw CommandError("every path part must be a string");
      joined /= part.get<std::string>();
    }
    // The path is made absolute against the process's current working directory.
    if (n == "resolve") joined = fs::absolute(joined);
    return joined.lexically_normal().string();
  }
  fs::path p = c.str("path");
  if (n == "basename") return p.filename().string();
  if (n == "dirname") return p.parent_path().string();
  // The extension is returned without its dot: "a.tar.gz" gives "gz", and a name without an
  // extension gives "".
  if (n == "extname") return p.extension().string().empty() ? "" : p.extension().string().substr(1);
  if (n == "is_absolute") return p.is_absolute();
  if (n == "normalize") return p.lexically_normal().string();
  throw CommandError("path." + n + " is not supported");
}

json app_op(OperationCall& c) {
  const auto& id = c.app.context().identity;
  if (c.name == "name") return id.product_name;
  if (c.name == "version") return id.version;
  if (c.name == "identifier") return id.identifier;
  if (c.name == "framework_version") return std::string("Qt ") + qVersion();
  // Answers null, just as any unrecognised app query does.
  if (c.name == "bundle_type") return nullptr;
  return nullptr;  // listeners are kept by the page
}

}  // namespace

// Registers each group's handler under its group name.
void add_core_operations(OperationTable& table) {
  table.add_answering("window", window_op);
  table.add_answering("webview", webview_op);
  table.add_answering("event", event_op);
  table.add_answering("path", path_op);
  table.add_answering("app", app_op);
}

}  // namespace halvo::frame
