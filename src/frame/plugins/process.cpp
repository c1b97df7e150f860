// The process plugin: ending and relaunching the program.
#include "frame/operation_call.h"
#include "frame/plugins/plugins.h"

#include <filesystem>

namespace halvo::frame::plugins {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json process_op(OperationCall& c) {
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

void ProcessPlugin::register_operations(OperationTable& table) { table.add_answering("process", process_op); }

}  // namespace halvo::frame::plugins
