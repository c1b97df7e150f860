// The commands on a session bus where no Secret Service exists: a bus of
// the test's own, started without any activatable services.
#include "credentials/credentials.h"

#include "frame/command_error.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace halvo::credentials {
namespace {

// Starts a private dbus-daemon for one test and stops it on destruction. address() stays empty
// when any step fails, which the test takes as a reason to skip.
class BareBus {
 public:
  BareBus() {
    char dir[] = "/tmp/halvo-bus-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    // The standard session bus, less every place services are found in.
    std::ifstream standard("/usr/share/dbus-1/session.conf");
    if (!standard) return;
    std::ofstream conf(dir_ + "/bus.conf");
    for (std::string line; std::getline(standard, line);) {
      // Dropping servicedir and include lines leaves the bus with no activatable services, so no
      // Secret Service can be started on demand.
      if (line.find("servicedir") != std::string::npos || line.find("<include") != std::string::npos) continue;
      // Listening on a socket in the temporary folder keeps this bus apart from the user's session
      // bus.
      if (line.find("<listen>") != std::string::npos) line = "  <listen>unix:dir=" + dir_ + "</listen>";
      conf << line << "\n";
    }
    conf.close();
    std::string cmd =
        "dbus-daemon --config-file=" + dir_ + "/bus.conf --fork --print-address=1 --print-pid=1 2>/dev/null";
    FILE* out = popen(cmd.c_str(), "r");
    if (!out) return;
    char line[512];
    // With --print-address=1 and --print-pid=1, the daemon writes its address and then its pid to
    // the pipe, one per line.
    if (fgets(line, sizeof line, out)) address_ = std::string(line, strcspn(line, "\n"));
    if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    pclose(out);
  }
  ~BareBus() {
    // SIGTERM stops the forked daemon; then the folder with its config and socket is removed.
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  const std::string& address() const { return address_; }

 private:
  std::string dir_, address_;
  int pid_ = 0;
};

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const frame::CommandError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(CredentialsWithoutSecretService, EveryCommandFailsWithAClearError) {
  BareBus bus;
  if (bus.address().empty()) {
    const char* ci = std::getenv("CI");
    // Under CI=true, a daemon that cannot start fails the test instead of skipping it.
    if (ci && std::string(ci) == "true") FAIL() << "dbus-daemon could not be started under CI=true";
    GTEST_SKIP() << "dbus-daemon could not be started";
  }
  // Before anything in this process has used the session bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  auto vault = platform::make_credential_vault();
  // Each expected message is the name of the failing library call followed by this same reason.
  const std::string reason = "no Secret Service is running on the session bus (org.freedesktop.secrets)";
  EXPECT_EQ(error_of([&] { save_credential(*vault, "h", "u", "t", std::nullopt); }),
            "secret_service_store_sync failed: " + reason);
  EXPECT_EQ(error_of([&] { load_credential(*vault, "h"); }), "secret_service_search_sync failed: " + reason);
  EXPECT_EQ(error_of([&] { delete_credential(*vault, "h"); }), "secret_item_delete_sync failed: " + reason);
}

}  // namespace
}  // namespace halvo::credentials
