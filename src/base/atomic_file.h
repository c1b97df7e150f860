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

// The same writer for a body that comes in pieces: the temporary file is
// made at construction, `commit` flushes, syncs and renames it over the
// target; destroyed without a commit (or after a failed one) it removes the
// temporary file and leaves the target as it was.
class AtomicFileWriter {
 public:
  // Creates the folder when it is missing. The new file gets `mode`.
  explicit AtomicFileWriter(std::filesystem::path target, mode_t mode = 0600);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view bytes);
  void commit();
  // The temporary file's path while it exists.
  const std::string& temporary_path() const { return tmp_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path dir_;
  std::string tmp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Creates the folder when it is missing. The new file gets `mode`.
// Throws AtomicWriteError naming the step that failed.
void write_file_atomically(const std::filesystem::path& target, std::string_view contents, mode_t mode = 0600);

}  // namespace halvo::base
