// The file-system plugin: files inside the scopes of the calling window.
#include "base/atomic_file.h"
#include "frame/operation_call.h"
#include "frame/plugins/plugins.h"

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvo::frame::plugins {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Replaces the whole file through base::write_file_atomically with mode 0644, turning its error
// into a CommandError that names the target.
void write_atomically(const fs::path& target, const std::string& bytes) {
  try {
    base::write_file_atomically(target, bytes, 0644);
  } catch (const base::AtomicWriteError& e) {
    throw CommandError("failed to write " + target.string() + ": " + e.what());
  }
}

// Each branch takes its path from c.scoped_path(). Operations that only act answer null; reads
// answer the content, exists a bool and read_dir a list of name and isDirectory pairs.
json fs_op(OperationCall& c) {
  const auto& n = c.name;
  std::error_code ec;
  if (n == "write_file") {
    auto path = c.scoped_path();
    auto data =
        QByteArray::fromBase64(QByteArray::fromStdString(c.str("dataBase64")), QByteArray::AbortOnBase64DecodingErrors);
    // With AbortOnBase64DecodingErrors a decoding error gives a null array; an empty dataBase64 is
    // exempted so that it writes an empty file instead of failing.
    if (data.isNull() && !c.str("dataBase64").empty()) throw CommandError("invalid base64 data");
    write_atomically(path, data.toStdString());
  } else if (n == "write_text_file") {
    auto path = c.scoped_path();
    std::string contents = c.str("contents");
    if (c.flag("append")) {
      // Appending opens the file with O_APPEND and makes one write() instead of the atomic
      // rewrite. errno is saved before close() can overwrite it, and a short write is reported as
      // a failure.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) throw CommandError("failed to open " + path.string() + ": " + std::strerror(errno));
      ssize_t written = ::write(fd, contents.data(), contents.size());
      int err = errno;
      ::close(fd);
      if (written != static_cast<ssize_t>(contents.size())) {
        throw CommandError("failed to append to " + path.string() + ": " + std::strerror(err));
      }
    } else {
      write_atomically(path, contents);
    }
  } else if (n == "read_text_file" || n == "read_file") {
    auto path = c.scoped_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandError("failed to read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    // read_file answers base64 so that binary content survives the JSON reply; read_text_file
    // answers the bytes as a string.
    if (n == "read_file") return QByteArray::fromStdString(ss.str()).toBase64().toStdString();
    return ss.str();
  } else if (n == "mkdir") {
    auto path = c.scoped_path();
    if (c.flag("recursive")) {
      fs::create_directories(path, ec);
    } else {
      fs::create_directory(path, ec);
    }
    if (ec) throw CommandError("failed to create " + path.string() + ": " + ec.message());
  } else if (n == "exists") {
    return fs::exists(c.scoped_path(), ec);
  } else if (n == "read_dir") {
    auto path = c.scoped_path();
    json entries = json::array();
    // With the error_code overload, a folder that cannot be opened yields no entries and sets ec,
    // which is checked after the loop.
    for (const auto& e : fs::directory_iterator(path, ec)) {
      entries.push_back({{"name", e.path().filename().string()}, {"isDirectory", e.is_directory()}});
    }
    if (ec) throw CommandError("failed to read " + path.string() + ": " + ec.message());
    return entries;
  } else if (n == "remove") {
    auto path = c.scoped_path();
    // remove returns false without an error for a missing path, so the message falls back to "no
    // such file"; a non-empty folder fails with ec set.
    if (!fs::remove(path, ec) || ec) {
      throw CommandError("failed to remove " + path.string() + ": " + (ec ? ec.message() : "no such file"));
    }
  } else {
    throw CommandError("fs." + n + " is not available yet");
  }
  return nullptr;
}

}  // namespace

void FsPlugin::register_operations(OperationTable& table) { table.add_answering("fs", fs_op); }

}  // namespace halvo::frame::plugins
