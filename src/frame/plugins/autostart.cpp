// The start-at-sign-in plugin's operations: the autostart entry.
#include "frame/operation_call.h"
#include "frame/plugins/autostart_entry.h"
#include "frame/plugins/plugins.h"

#include <QCoreApplication>

#include <filesystem>

namespace halvo::frame::plugins {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Dispatches by operation name, rebuilding the entry on every call from the context's identifier
// and product name. Arguments come from the registered AutostartPlugin, or are empty when no such
// plugin is found.
json autostart_op(OperationCall& c) {
  auto* plugin = c.app.find_plugin<AutostartPlugin>();
  std::vector<std::string> args = plugin ? plugin->args() : std::vector<std::string>{};
  AutostartEntry entry(c.app.context().identity.identifier, c.app.context().identity.product_name);
  if (c.name == "is_enabled") return entry.enabled();
  if (c.name == "enable") {
    // The running program's own path becomes the Exec command, followed by the plugin's arguments.
    entry.enable(QCoreApplication::applicationFilePath().toStdString(), args);
    return nullptr;
  }
  if (c.name == "disable") {
    entry.disable();
    return nullptr;
  }
  throw CommandError("autostart." + c.name + " is not supported");
}

}  // namespace

void AutostartPlugin::register_operations(OperationTable& table) { table.add_answering("autostart", autostart_op); }

}  // namespace halvo::frame::plugins
