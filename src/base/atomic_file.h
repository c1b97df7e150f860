#pragma once
// The one way the host replaces a file: a temporary file in the same
// folder, written, flushed and synced, renamed over the target, then the
// folder synced so the rename itself survives a crash. A failed step
// leaves the old file as it was and no temporary file behind.
#include <sys/types.h>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace halvo::base {

class AtomicWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the folder when it is missing. The new file gets `mode`.
// Throws AtomicWriteError naming the step that failed.
void write_file_atomically(const std::filesystem::path& target, std::string_view contents, mode_t mode = 0600);

}  // namespace halvo::base
