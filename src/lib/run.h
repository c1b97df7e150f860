#pragma once

namespace halvo::lib {

// The process start-up: prepares TLS, configures the frame with its
// plugins and managed state, builds the application context on its own
// thread and runs the event loop. Returns the process's exit code.
int run(int argc, char** argv);

}  // namespace halvo::lib
