#pragma once
// One running instance per user. The claim is an exclusive lock on a file
// in the user's runtime folder, held for the life of the process (the
// system drops it when the process ends, however it ends, and only then);
// beside it a local socket receives the handover of a later launch.
#include "frame/plugins/plugins.h"

#include <QLocalServer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::frame::plugins {

class SingleInstanceClaim {
 public:
  // `name` is unique per application and user: "com.halvo.client-1000".
  SingleInstanceClaim(std::filesystem::path folder, std::string name);
  ~SingleInstanceClaim();

  // Takes the claim when nobody holds it.
  bool try_take();
  bool held() const { return fd_ >= 0; }
  void release();
  // Keeps the claim until the process is gone: the lock's descriptor is
  // never closed, and the socket file is removed at process exit, after
  // everything else.
  void hold_until_exit();
  std::string socket_path() const;

 private:
  std::filesystem::path folder_;
  std::string name_;
  int fd_ = -1;
};

// The handover message of a later launch: its working directory and its
// arguments (the program path first).
std::string handover_message(const std::string& cwd, const std::vector<std::string>& args);

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};
// Reads one handover line; nothing for a line that is not one.
std::optional<Handover> parse_handover(std::string_view line);

class SingleInstanceServer;

// The outcome of start-up's single-instance check.
enum class InstanceRole { first, handed_over, owner_unresponsive };

struct InstanceCheck {
  InstanceRole role;
  std::unique_ptr<SingleInstanceClaim> claim;  // held when role is first
};

// Hands over to a running owner, or takes the claim. While the owner is alive
// but does not answer, retries for `patience`; the claim is taken only once
// the owner is gone.
InstanceCheck check_single_instance(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& message, std::chrono::milliseconds patience);

// The folder for the claim: $XDG_RUNTIME_DIR, else a folder of the user's
// own under the cache home ("<cache>/<identifier>-runtime"), created 0700.
// Throws when that folder is not a directory owned by this user.
std::filesystem::path runtime_folder(const std::string& identifier);
// Makes sure `folder` exists as a directory of this user's only (mode 0700).
void ensure_private_folder(const std::filesystem::path& folder);

}  // namespace halvo::frame::plugins
