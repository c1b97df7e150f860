#pragma once
#include "frame/app.h"
#include "frame/invocation.h"

#include <string_view>

namespace halvo::lib {

// The one dispatcher of the program's own commands. Returns false, without
// touching the invocation, for a name that is not one of them.
bool invoke_handler(frame::App& app, frame::Invocation& invocation);

// Whether `name` is one of the program's commands (exact bytes).
bool is_command(std::string_view name);

}  // namespace halvo::lib
