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

void write_file_atomically(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw AtomicWriteError("failed to create " + dir.string() + ": " + ec.message());

  std::string tmp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw AtomicWriteError("failed to create a temporary file in " + dir.string() + ": " + errno_text(errno));
  try {
    if (::fchmod(fd, mode) != 0) throw AtomicWriteError("failed to set the mode of " + tmp + ": " + errno_text(errno));
    write_all(fd, contents, tmp);
    if (::fsync(fd) != 0) throw AtomicWriteError("failed to flush " + tmp + ": " + errno_text(errno));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw AtomicWriteError("failed to close " + tmp + ": " + errno_text(errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      throw AtomicWriteError("failed to replace " + target.string() + ": " + errno_text(errno));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) throw AtomicWriteError("failed to open " + dir.string() + " to sync it: " + errno_text(errno));
  const int synced = ::fsync(dfd);
  const int err = errno;
  ::close(dfd);
  if (synced != 0) throw AtomicWriteError("failed to sync " + dir.string() + ": " + errno_text(err));
}

}  // namespace halvo::base
