/*
 * Replaces a file by writing a hidden temporary file beside it and renaming that file over the
 * target. The constructor makes the folder, creates the temporary file with mkstemp and sets its
 * mode. write appends bytes through write_all. commit fsyncs, closes, renames and then fsyncs the
 * folder. The destructor removes the temporary file unless the rename succeeded, so a throw before
 * that point leaves the target untouched. write_file_atomically runs these steps in order for a
 * body held whole.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace halvo::base {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// This loops because write may store fewer bytes than asked. EINTR retries the rest of the data,
// and any other error throws naming the temporary file.
void write_all(int fd, std::string_view data, const std::string& tmp) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AtomicWriteError("failed to write " + tmp + ": " + errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, mode_t mode)
    : target_(std::move(target)), dir_(target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".")) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) throw AtomicWriteError("failed to create " + dir_.string() + ": " + ec.message());
  // mkstemp needs a writable buffer ending in six X's, which it replaces in place; for example,
  // target /a/store.json gives /a/.store.json.XXXXXX. Keeping the file in the target's own folder
  // lets rename replace the target within one filesystem.
  tmp_ = (dir_ / ("." + target_.filename().string() + ".XXXXXX")).string();
  fd_ = ::mkstemp(tmp_.data());
  if (fd_ < 0)
    throw AtomicWriteError("failed to create a temporary file in " + dir_.string() + ": " + errno_text(errno));
  // errno is saved first because close and unlink can overwrite it before the message is built.
  if (::fchmod(fd_, mode) != 0) {
    const int err = errno;
    ::close(fd_);
    ::unlink(tmp_.c_str());
    throw AtomicWriteError("failed to set the mode of " + tmp_ + ": " + errno_text(err));
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (committed_) return;
  if (fd_ >= 0) ::close(fd_);
  ::unlink(tmp_.c_str());
}

void AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) throw AtomicWriteError("the file " + tmp_ + " is no longer open");
  write_all(fd_, bytes, tmp_);
}

void AtomicFileWriter::commit() {
  if (fd_ < 0) throw AtomicWriteError("the file " + tmp_ + " is no longer open");
  if (::fsync(fd_) != 0) throw AtomicWriteError("failed to flush " + tmp_ + ": " + errno_text(errno));
  const int closed = ::close(fd_);
  // fd_ is cleared before the result is checked, so after a failed close neither the destructor
  // nor a second commit closes the descriptor again.
  fd_ = -1;
  if (closed != 0) throw AtomicWriteError("failed to close " + tmp_ + ": " + errno_text(errno));
  if (::rename(tmp_.c_str(), target_.c_str()) != 0)
    throw AtomicWriteError("failed to replace " + target_.string() + ": " + errno_text(errno));
  // This is set right after the rename, because the temporary name no longer exists. The
  // destructor must then not unlink it, even if the folder sync below throws.
  committed_ = true;
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) throw AtomicWriteError("failed to open " + dir_.string() + " to sync it: " + errno_text(errno));
  const int synced = ::fsync(dfd);
  const int err = errno;
  ::close(dfd);
  if (synced != 0) throw AtomicWriteError("failed to sync " + dir_.string() + ": " + errno_text(err));
}

void write_file_atomically(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
  AtomicFileWriter writer(target, mode);
  writer.write(contents);
  writer.commit();
}

}  // namespace halvo::base
