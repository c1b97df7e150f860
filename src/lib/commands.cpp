#include "lib/commands.h"

namespace halvo::lib {

void invoke_handler(frame::App&, frame::Invocation invocation) {
  // The command registry is not available yet: every name is unknown.
  invocation.responder->reject("Command " + invocation.command + " not found");
}

}  // namespace halvo::lib
