// The updater plugin: its settings come from the application context; its
// operations come with the update feature and say so until then.
#include "frame/operation_call.h"
#include "frame/plugins/plugins.h"

namespace halvo::frame::plugins {

void UpdaterPlugin::register_operations(OperationTable& table) {
  table.add("updater", [](App&, Invocation& inv, const std::string& name, const Permit&) {
    inv.responder->reject("updater." + name + " is not available yet");
  });
}

}  // namespace halvo::frame::plugins
