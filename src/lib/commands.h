#pragma once
#include "frame/app.h"
#include "frame/invocation.h"

namespace halvo::lib {

// The one dispatcher of the program's own commands.
void invoke_handler(frame::App& app, frame::Invocation invocation);

}  // namespace halvo::lib
