#pragma once
// The web-view application frame: builder, application handle, plugins,
// managed state, windows and the event loop.
#include "frame/app_context.h"
#include "frame/capabilities.h"
#include "frame/events.h"
#include "frame/state.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace halvo::frame {

// Set for a relaunched process: the process id it waits for before it
// claims the single instance.
inline constexpr char kRelaunchWaitVariable[] = "HALVO_RELAUNCH_AFTER";

class App;
class OperationTable;
class Runtime;
class WindowManager;
struct Invocation;

// A facility of the frame, set up in registration order while the
// application is built (before any window or web profile exists).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Throw to fail the build of the application.
  virtual void setup(App&) {}
  // Runs once the event loop has ended, before windows are destroyed.
  virtual void on_exit(App&) {}
  // Adds the operation groups this plugin serves to the application's table.
  virtual void register_operations(OperationTable&) {}
};

// Runs once on the event-loop thread after the configured windows exist;
// throws to end the program.
using SetupHook = std::function<void(App&)>;
// Serves the operations of one plugin group whose body lives outside the
// frame (the HTTP plugin's requests, say); runs after the capability check
// with the permit of the call, and must answer the invocation.
using OperationHandler = std::function<void(App&, Invocation&, const std::string& name, const Permit& permit)>;
// Receives every invocation of a program command from a page; returns
// false, leaving the invocation alone, for a name it does not know.
using InvokeHandler = std::function<bool(App&, Invocation&)>;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    states_->manage(std::move(state));
    return *this;
  }
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& operations(std::string group, OperationHandler handler);
  // Decides the web view's own certificate errors (see WindowManager).
  AppBuilder& certificate_check(
      std::function<bool(App&, const std::string& authority, const std::string& fingerprint)> check);

  // Creates the application object and runs every plugin's setup in
  // registration order. Throws on failure.
  std::unique_ptr<App> build(AppContext context, int& argc, char** argv);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<StateRegistry> states_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  std::map<std::string, OperationHandler> operation_handlers_;
  std::function<bool(App&, const std::string&, const std::string&)> certificate_check_;
};

// Thrown by App::run for a failure after the build: creating a configured
// window, or the setup hook. Its text is the whole fatal message.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class App : public EventSink {
 public:
  ~App() override;

  // An application without windows or event loop, with a running runtime:
  // lets tests drive commands directly.
  static std::unique_ptr<App> for_tests(std::vector<std::string> arguments = {},
                                        std::shared_ptr<StateRegistry> states = nullptr);

  // Runs the event loop until an exit is requested; returns the exit code.
  int run();

  const AppContext& context() const { return context_; }
  StateRegistry& states() { return *states_; }
  template <typename T>
  std::shared_ptr<T> state() {
    return states_->try_get<T>();
  }
  Runtime& runtime() { return *runtime_; }
  WindowManager& windows() { return *windows_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const InvokeHandler& invoke_handler() const { return invoke_handler_; }
  template <typename P>
  P* find_plugin() {
    for (auto& p : plugins_) {
      if (auto* hit = dynamic_cast<P*>(p.get())) return hit;
    }
    return nullptr;
  }

  // Folders named after the identifier: XDG data home and XDG state home.
  std::filesystem::path data_dir() const;
  std::filesystem::path log_dir() const;

  const CapabilitySet& capabilities() const { return capabilities_; }
  // The owner of operation group `group`: a plugin, the frame itself, or a
  // handler the program gave the builder.
  const OperationHandler* operation_handler(const std::string& group) const;

  // Ends the event loop; run() then returns `code`. Callable from any thread.
  void exit(int code);
  // Starts this program again with the same arguments and ends this process.
  // The new process waits until this one has given up its single-instance
  // claim and closed its web profile. Throws, and keeps running, when the new
  // process cannot be started.
  void restart();
  // Asks the build to end the process at once with `code`, before any
  // window exists (a second instance handing over).
  void exit_before_start(int code) { early_exit_ = code; }
  std::optional<int> early_exit() const { return early_exit_; }
  // Runs `fn` on the event-loop thread.
  void post(std::function<void()> fn);

  bool emit_to_all(std::string_view name, const nlohmann::json& payload) override;

  // Sends one raw byte message on the page's channel `channel` of window
  // `label`. Callable from any thread; messages arrive in sending order.
  // Returns false, quietly, when that window is gone.
  bool send_bytes(const std::string& label, std::uint64_t channel, std::span<const std::uint8_t> bytes);

 private:
  friend class AppBuilder;
  App() = default;
  void on_ready();
  bool link_click_script();

  AppContext context_;
  CapabilitySet capabilities_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  std::unique_ptr<OperationTable> operations_;
  std::function<bool(App&, const std::string&, const std::string&)> certificate_check_;
  std::vector<std::string> arguments_;
  std::unique_ptr<class QApplication> qt_;
  std::unique_ptr<class ExitSignals> exit_signals_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<WindowManager> windows_;
  std::optional<int> early_exit_;
  std::optional<std::string> startup_failure_;
  // Labels of the windows that exist, readable from any thread.
  mutable std::mutex live_mutex_;
  std::set<std::string> live_windows_;
  friend class WindowManager;
};

}  // namespace halvo::frame
