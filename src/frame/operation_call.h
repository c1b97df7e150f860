#pragma once
// One page call of a framework or plugin operation ("plugin:<group>|<name>"),
// as the group's owner serves it, after the capability check.
#include "frame/app.h"
#include "frame/capabilities.h"
#include "frame/command_error.h"
#include "frame/invocation.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace halvo::frame {

class WebWindow;

struct OperationCall {
  App& app;
  Invocation& inv;
  const std::string& name;
  const Permit& permit;

  // The argument `key`, or null.
  const nlohmann::json& arg(std::string_view key) const;
  // A string argument; throws a CommandError when it is missing or not one.
  std::string str(std::string_view key) const;
  double num(std::string_view key) const;
  // A boolean argument, `fallback` when it is missing or not one.
  bool flag(std::string_view key, bool fallback = false) const;
  // The window an operation acts on: the one named by `label`, else the caller.
  WebWindow& window() const;
  WebWindow& caller() const;
  // An absolute path argument that the permit's scope admits.
  std::filesystem::path scoped_path(std::string_view key = "path") const;
};

// The operations of one group: each plugin (and the frame itself) adds its
// own while the application is built; the dispatcher only looks them up.
class OperationTable {
 public:
  void add(std::string group, OperationHandler handler) { handlers_[std::move(group)] = std::move(handler); }
  // Adds a group whose operations answer at once with the body's value.
  void add_answering(std::string group, nlohmann::json (*body)(OperationCall&));
  const OperationHandler* find(const std::string& group) const {
    auto it = handlers_.find(group);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, OperationHandler> handlers_;
};

// The frame's own groups: window, webview, event, path and app.
void add_core_operations(OperationTable& table);

}  // namespace halvo::frame
