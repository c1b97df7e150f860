#include "frame/app.h"

#include "frame/exit_signals.h"
#include "frame/guard.h"
#include "frame/logging.h"
#include "frame/operation_call.h"
#include "frame/operations.h"
#include "frame/plugins/opener.h"
#include "frame/plugins/plugins.h"
#include "frame/runtime.h"
#include "frame/scheme.h"
#include "frame/window.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>

#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace halvo::frame {
namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback;
}

std::string random_key() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the invocation key");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

void append_chromium_flags(const std::string& flags) {
  std::string value = flags;
  if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); existing && *existing) {
    value = std::string(existing) + " " + flags;
  }
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", value.c_str(), 1);
}

// A relaunched process waits until the process that started it has ended,
// so that it never hands over to it nor opens the web profile beside it.
void wait_for_relaunching_process() {
  const char* value = std::getenv(kRelaunchWaitVariable);
  if (!value) return;
  pid_t pid = static_cast<pid_t>(std::strtol(value, nullptr, 10));
  unsetenv(kRelaunchWaitVariable);
  if (pid <= 1) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

AppBuilder::AppBuilder() : states_(std::make_shared<StateRegistry>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::operations(std::string group, OperationHandler handler) {
  operation_handlers_[std::move(group)] = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::certificate_check(
    std::function<bool(App&, const std::string& authority, const std::string& fingerprint)> check) {
  certificate_check_ = std::move(check);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::unique_ptr<App> AppBuilder::build(AppContext context, int& argc, char** argv) {
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->capabilities_ = CapabilitySet::from_json(app->context_.capabilities);
  app->states_ = states_;
  app->plugins_ = std::move(plugins_);
  app->invoke_handler_ = std::move(invoke_handler_);
  app->setup_ = std::move(setup_);
  // Every operation group and its owner: the frame's own, each plugin's, and
  // those whose bodies live outside the frame.
  app->operations_ = std::make_unique<OperationTable>();
  add_core_operations(*app->operations_);
  for (auto& plugin : app->plugins_) plugin->register_operations(*app->operations_);
  for (auto& [group, handler] : operation_handlers_) app->operations_->add(group, std::move(handler));
  app->certificate_check_ = std::move(certificate_check_);
  for (int i = 1; i < argc; ++i) app->arguments_.emplace_back(argv[i]);
  wait_for_relaunching_process();

  // The toolkit's and the web engine's messages go through the host's
  // logging and its filter (and, like everything else, nowhere before the
  // setup step has installed it).
  route_qt_messages();
  // The web engine reads its switches when the application object is made.
  // Window "main" starts hidden, and its timers (pings, idle) must keep time.
  append_chromium_flags("--disable-background-timer-throttling --disable-renderer-backgrounding");
  // Chromium's sandbox cannot run as root; never turn it off for a normal user.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString::fromStdString(app->context_.identity.identifier));
  QCoreApplication::setApplicationVersion(QString::fromStdString(app->context_.identity.version));
  app->qt_ = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationDisplayName(QString::fromStdString(app->context_.identity.product_name));

  for (auto& plugin : app->plugins_) {
    plugin->setup(*app);
    if (app->early_exit_) break;
  }
  return app;
}

std::unique_ptr<App> App::for_tests(std::vector<std::string> arguments, std::shared_ptr<StateRegistry> states) {
  std::unique_ptr<App> app(new App());
  app->arguments_ = std::move(arguments);
  app->states_ = states ? std::move(states) : std::make_shared<StateRegistry>();
  app->runtime_ = std::make_unique<Runtime>(2);
  return app;
}

App::~App() {
  if (runtime_) runtime_->stop();
  windows_.reset();
  plugins_.clear();
  exit_signals_.reset();
}

const OperationHandler* App::operation_handler(const std::string& group) const {
  return operations_ ? operations_->find(group) : nullptr;
}

std::filesystem::path App::data_dir() const {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / context_.identity.identifier;
}

std::filesystem::path App::log_dir() const {
  return xdg_dir("XDG_STATE_HOME", ".local/state") / context_.identity.identifier / "logs";
}

bool App::link_click_script() {
  auto* opener = find_plugin<plugins::OpenerPlugin>();
  return opener && opener->link_click_script();
}

int App::run() {
  if (early_exit_) return *early_exit_;
  runtime_ = std::make_unique<Runtime>(default_runtime_threads());
  // A termination request from outside (log-out, Ctrl-C) ends the program
  // as Quit does.
  exit_signals_ = std::make_unique<ExitSignals>([this](int signal) {
    logger("halvo_client_lib::frame")->info("ending on signal {}", signal);
    QCoreApplication::exit(0);
  });
  QTimer::singleShot(0, qt_.get(), [this] { on_ready(); });
  int code = QApplication::exec();
  {
    // Nothing posted from now on is delivered.
    std::lock_guard lock(live_mutex_);
    live_windows_.clear();
  }
  for (auto& plugin : plugins_) plugin->on_exit(*this);
  // Tasks end before the windows and web views they might answer go away.
  runtime_->stop();
  // The managed states hold I/O objects of the runtime (the WebSocket
  // proxy's outgoing queue and its waiting writer): they go while the
  // runtime's context still exists, stopped, not after it.
  states_->clear();
  windows_.reset();
  if (startup_failure_) throw StartupError(*startup_failure_);
  return code;
}

void App::on_ready() {
  try {
    std::filesystem::create_directories(data_dir());
    windows_ = std::make_unique<WindowManager>(
        context_, random_key(), (data_dir() / "webview").string(), link_click_script(), [this](Invocation invocation) {
          if (handle_operation(*this, invocation)) return;
          if (!invoke_handler_ || !invoke_handler_(*this, invocation)) {
            invocation.responder->reject("Command " + invocation.command + " not found");
          }
        });
    if (find_plugin<plugins::OpenerPlugin>()) {
      windows_->set_external_opener([](const std::string& url) { plugins::open_url_with_system(url); });
    }
    if (certificate_check_) {
      windows_->set_certificate_check([this](const std::string& authority, const std::string& fingerprint) {
        return certificate_check_(*this, authority, fingerprint);
      });
    }
    windows_->on_change([this](const std::string& label, bool alive) {
      std::lock_guard lock(live_mutex_);
      if (alive) {
        live_windows_.insert(label);
      } else {
        live_windows_.erase(label);
      }
    });
    for (const auto& window : context_.windows) {
      if (window.create_at_start) windows_->create(window);
    }
  } catch (const std::exception& e) {
    startup_failure_ = std::string("Failed to setup app: ") + e.what();
    QCoreApplication::exit(101);
    return;
  } catch (...) {
    startup_failure_ = "Failed to setup app: unknown error";
    QCoreApplication::exit(101);
    return;
  }
  if (setup_) {
    try {
      setup_(*this);
    } catch (const std::exception& e) {
      startup_failure_ = std::string("Failed to setup app: error encountered during setup hook: ") + e.what();
      QCoreApplication::exit(101);
    } catch (...) {
      startup_failure_ = "Failed to setup app: error encountered during setup hook: unknown error";
      QCoreApplication::exit(101);
    }
  }
}

void App::exit(int code) {
  QMetaObject::invokeMethod(
      qt_.get(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void App::restart() {
  const std::string exe = QCoreApplication::applicationFilePath().toStdString();
  std::vector<std::string> argv_store{exe};
  argv_store.insert(argv_store.end(), arguments_.begin(), arguments_.end());
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kRelaunchWaitVariable) + "=")) env_store.emplace_back(*e);
  }
  env_store.push_back(std::string(kRelaunchWaitVariable) + "=" + std::to_string(::getpid()));
  std::vector<char*> argv_ptrs, env_ptrs;
  for (auto& a : argv_store) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);
  for (auto& e : env_store) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  // The child reports a failed exec through a pipe that closes on success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("failed to restart app: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of this process may leak into the new one: an inherited
    // listening socket (the developer-tools port, say) would stay bound
    // there with nobody serving it.
    for (int fd = 3; fd < 65536; ++fd) {
      if (fd != report[1]) ::close(fd);
    }
    ::setsid();
    ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    int err = errno;
    [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_errno = pid < 0 ? errno : 0;
  if (pid > 0) {
    ssize_t n;
    do {
      n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) child_errno = 0;
  }
  ::close(report[0]);
  if (pid < 0 || child_errno != 0) {
    auto text = std::string("failed to restart app: ") + std::strerror(child_errno);
    logger("halvo_client_lib::frame")->error("{}", text);
    throw std::runtime_error(text);
  }
  exit(0);
}

void App::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      qt_.get(), [fn = std::move(fn)] { guarded("a queued call", fn); }, Qt::QueuedConnection);
}

bool App::send_bytes(const std::string& label, std::uint64_t channel, std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(live_mutex_);
    if (!live_windows_.contains(label)) return false;
  }
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  nlohmann::json message = {{"kind", "channel"}, {"channel", channel}, {"data", data.toBase64().toStdString()}};
  QString text = QString::fromStdString(message.dump());
  post([this, label, text] {
    if (!windows_) return;
    if (WebWindow* w = windows_->get(label)) w->deliver(text);
  });
  return true;
}

bool App::emit_to_all(std::string_view name, const nlohmann::json& payload) {
  {
    // Delivered only while the event loop runs and some window exists.
    std::lock_guard lock(live_mutex_);
    if (live_windows_.empty()) return false;
  }
  nlohmann::json message = {{"kind", "event"}, {"event", name}, {"payload", payload}};
  QString text = QString::fromStdString(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  post([this, text] {
    if (windows_) windows_->broadcast(text);
  });
  return true;
}

}  // namespace halvo::frame
