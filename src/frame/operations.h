#pragma once
// The dispatcher of the framework's and plugins' operations that pages
// invoke as "plugin:<group>|<operation>": each call is checked against the
// capability set, then handed to the owner of its group (see
// operation_call.h).
#include "frame/invocation.h"

#include <string_view>

namespace halvo::frame {

class App;

inline constexpr std::string_view kOperationPrefix = "plugin:";

// Event names only the host may send: a page's emit of one is refused, so
// that no page can forge a server frame or a certificate verdict.
bool is_host_event(std::string_view name);

// Answers an operation invocation; returns false when `invocation` is not
// an operation.
bool handle_operation(App& app, Invocation& invocation);

}  // namespace halvo::frame
