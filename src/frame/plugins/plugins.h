#pragma once
// The frame's plugins. Each is registered by the program in a fixed order
// and adds the page-facing operations it owns to the application's table,
// where the frame's dispatcher finds them by group.
#include "frame/app.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace halvo::frame::plugins {

// Start at sign-in: the arguments the autostart entry passes.
class AutostartPlugin : public Plugin {
 public:
  void register_operations(OperationTable& table) override;
  explicit AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  const std::vector<std::string>& args() const { return args_; }

 private:
  std::vector<std::string> args_;
};

// Single instance: `on_second_instance` runs in the first instance, on the
// event loop, with a later launch's arguments and working directory; the
// later launch then ends with exit code 0.
class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
  explicit SingleInstancePlugin(Callback callback);
  ~SingleInstancePlugin() override;
  std::string_view name() const override { return "single-instance"; }
  void setup(App& app) override;
  void on_exit(App& app) override;

 private:
  Callback callback_;
  std::unique_ptr<class SingleInstanceClaim> claim_;
  QLocalServer* server_ = nullptr;
};

class GlobalShortcutPlugin : public Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
};

class StorePlugin : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
};

class NotificationPlugin : public Plugin {
 public:
  void register_operations(OperationTable& table) override;
  std::string_view name() const override { return "notification"; }
};

class HttpPlugin : public Plugin {
 public:
  std::string_view name() const override { return "http"; }
};

class OpenerPlugin : public Plugin {
 public:
  void register_operations(OperationTable& table) override;
  explicit OpenerPlugin(bool link_click_script) : link_click_script_(link_click_script) {}
  std::string_view name() const override { return "opener"; }
  bool link_click_script() const { return link_click_script_; }

 private:
  bool link_click_script_;
};

class DialogPlugin : public Plugin {
 public:
  void register_operations(OperationTable& table) override;
  std::string_view name() const override { return "dialog"; }
};

class FsPlugin : public Plugin {
 public:
  void register_operations(OperationTable& table) override;
  std::string_view name() const override { return "fs"; }
};

// The updater's settings come from the application context.
class UpdaterPlugin : public Plugin {
 public:
  void register_operations(OperationTable& table) override;
  std::string_view name() const override { return "updater"; }
};

class ProcessPlugin : public Plugin {
 public:
  void register_operations(OperationTable& table) override;
  std::string_view name() const override { return "process"; }
};

}  // namespace halvo::frame::plugins
