#pragma once

#include <string>
#include <vector>

namespace halvo::frame {
class App;
}

namespace halvo::lib {

// The single-instance callback: shows, unminimizes and focuses window "main".
void show_main_window(frame::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The process start-up: prepares TLS, configures the frame with its
// plugins and managed state, builds the application context on its own
// thread and runs the event loop. Returns the process's exit code.
int run(int argc, char** argv);

}  // namespace halvo::lib
