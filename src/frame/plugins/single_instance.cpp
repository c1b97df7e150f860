/*
 * Keeps one running instance per identifier and user. The first launch holds an exclusive flock on
 * a .lock file in a private runtime folder and listens on a local socket beside it. A later launch
 * sends its working folder and arguments over that socket as one JSON line and ends once it reads
 * "ok". The lock stays held, and the socket file is removed only as the process ends.
 */
#include "frame/plugins/single_instance.h"

#include "frame/app.h"
#include "frame/guard.h"
#include "frame/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace halvo::frame::plugins {

namespace fs = std::filesystem;

SingleInstanceClaim::SingleInstanceClaim(fs::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstanceClaim::~SingleInstanceClaim() { release(); }

// A claim that is already held returns true. LOCK_NB makes a lock held by another process fail at
// once instead of blocking; any open or lock failure returns false and leaves fd_ at -1.
bool SingleInstanceClaim::try_take() {
  if (fd_ >= 0) return true;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  int fd = ::open((folder_ / (name_ + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void SingleInstanceClaim::release() {
  if (fd_ < 0) return;
  ::unlink(socket_path().c_str());
  ::close(fd_);  // drops the lock
  fd_ = -1;
}

std::string SingleInstanceClaim::socket_path() const { return (folder_ / (name_ + ".sock")).string(); }

namespace {

// The socket file removed at exit; a fixed buffer, so that the exit handler
// touches no object that may be gone by then.
char g_exit_socket[4096];

void unlink_exit_socket() {
  if (g_exit_socket[0]) ::unlink(g_exit_socket);
}

}  // namespace

// Ties the lock to the process lifetime: afterwards release() and the destructor do nothing. The
// static registers the atexit handler only once per process, and a path too long for the buffer is
// never removed at exit.
void SingleInstanceClaim::hold_until_exit() {
  if (fd_ < 0) return;
  const std::string path = socket_path();
  if (path.size() < sizeof g_exit_socket) {
    static const bool registered = std::atexit(unlink_exit_socket) == 0;
    if (registered) std::memcpy(g_exit_socket, path.c_str(), path.size() + 1);
  }
  // The descriptor stays open: the system closes it, dropping the lock, when
  // the process is gone, after the windows and the web profile.
  fd_ = -1;
}

// Creates the folder with mode 0700 when it is absent. It then requires a real folder (lstat, so
// not a symbolic link) owned by the effective user. Any group or other bit forces 0700: for mode
// 0755, 0755 & 077 = 055, so chmod runs.
void ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    throw std::runtime_error("cannot read " + folder.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    throw std::runtime_error(folder.string() + " is not a folder of this user's own");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make " + folder.string() + " private: " + std::strerror(errno));
  }
}

// XDG_RUNTIME_DIR is used as it is when absolute. Otherwise a private <identifier>-runtime folder
// is created under the cache folder: identifier app with HOME=/home/u and no XDG variables gives
// /home/u/.cache/app-runtime.
fs::path runtime_folder(const std::string& identifier) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return dir;
  fs::path cache;
  if (const char* dir = std::getenv("XDG_CACHE_HOME"); dir && *dir == '/') {
    cache = dir;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    cache = fs::path(home) / ".cache";
  } else {
    throw std::runtime_error("neither XDG_RUNTIME_DIR nor HOME is set: no folder for the single-instance claim");
  }
  fs::path folder = cache / (identifier + "-runtime");
  ensure_private_folder(folder);
  return folder;
}

std::string handover_message(const std::string& cwd, const std::vector<std::string>& args) {
  // The compact dump (-1) keeps the message on one line for the line-reading receiver.
  // error_handler_t::replace turns invalid UTF-8 in paths or arguments into U+FFFD instead of
  // throwing.
  return nlohmann::json{{"cwd", cwd}, {"args", args}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

std::optional<Handover> parse_handover(std::string_view line) {
  // parse with exceptions off returns a discarded value on bad input, which fails is_object. A
  // missing field or any non-string argument rejects the whole message.
  auto message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto cwd = message.find("cwd");
  auto args = message.find("args");
  if (cwd == message.end() || !cwd->is_string() || args == message.end() || !args->is_array()) return std::nullopt;
  Handover out{cwd->get<std::string>(), {}};
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  return out;
}

namespace {

// Sends the handover and waits for the owner's answer.
bool hand_over(const std::string& socket_path, const std::string& message) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socket_path));
  // Waits 500 ms to connect, 1000 ms to write, and 2000 ms for each read wait; any of these
  // failing counts as no answer.
  if (!socket.waitForConnected(500)) return false;
  socket.write(message.data(), static_cast<qint64>(message.size()));
  if (!socket.waitForBytesWritten(1000)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(2000)) return false;
  }
  return socket.readLine().trimmed() == "ok";
}

}  // namespace

InstanceCheck check_single_instance(const fs::path& folder, const std::string& name, const std::string& message,
                                    std::chrono::milliseconds patience) {
  auto claim = std::make_unique<SingleInstanceClaim>(folder, name);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Each round first retries the lock, so this launch becomes first if the owner has exited
  // meanwhile. Otherwise it tries the handover, then sleeps 100 ms until patience runs out.
  for (;;) {
    if (claim->try_take()) return {InstanceRole::first, std::move(claim)};
    // The owner lives: it shows its window and this launch ends.
    if (hand_over(claim->socket_path(), message)) return {InstanceRole::handed_over, nullptr};
    if (std::chrono::steady_clock::now() >= deadline) return {InstanceRole::owner_unresponsive, nullptr};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace halvo::frame::plugins

namespace halvo::frame::plugins {

SingleInstancePlugin::SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
SingleInstancePlugin::~SingleInstancePlugin() = default;

void SingleInstancePlugin::setup(App& app) {
  std::vector<std::string> args{QCoreApplication::applicationFilePath().toStdString()};
  args.insert(args.end(), app.arguments().begin(), app.arguments().end());
  // Appending the real user id keeps different users' claims apart when they share a runtime
  // folder.
  const std::string name = app.context().identity.identifier + "-" + std::to_string(::getuid());
  auto check =
      check_single_instance(runtime_folder(app.context().identity.identifier), name,
                            handover_message(QDir::currentPath().toStdString(), args), std::chrono::seconds(5));
  if (check.role == InstanceRole::handed_over) {
    app.exit_before_start(0);
    return;
  }
  if (check.role == InstanceRole::owner_unresponsive) {
    throw std::runtime_error("another instance is running but does not answer");
  }
  claim_ = std::move(check.claim);
  // After hold_until_exit, claim_'s destructor neither drops the lock nor unlinks the socket file.
  claim_->hold_until_exit();
  server_ = new QLocalServer(QCoreApplication::instance());
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = QString::fromStdString(claim_->socket_path());
  QLocalServer::removeServer(path);  // a socket left by an instance that died; the claim proves it is gone
  if (!server_->listen(path)) {
    throw std::runtime_error("cannot listen for later launches: " + server_->errorString().toStdString());
  }
  QObject::connect(server_, &QLocalServer::newConnection, server_, [this, &app] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, &app, socket] {
        // Waits for a full line. A sender that has passed 64 KiB without a newline is cut off, so
        // the buffer cannot keep growing.
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > 64 * 1024) socket->abort();
          return;
        }
        auto handover = parse_handover(socket->readLine().toStdString());
        if (!handover) {
          logger("halvo_client_lib::single_instance")->warn("ignoring a malformed handover from a later launch");
          socket->abort();
          return;
        }
        guarded("the handover of a later launch", [&] {
          if (callback_) callback_(app, handover->args, handover->cwd);
        });
        // The "ok" is sent only after the callback has run, so the later launch ends after its
        // arguments are handed on.
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
      });
    }
  });
}

void SingleInstancePlugin::on_exit(App&) {
  // No handover is taken while the program ends; a later launch retries
  // until this process is gone. The server is left as it is, never closed
  // (closing would remove the socket file at once): the system closes it
  // with the process, and the file goes at exit, after everything else.
  if (server_) {
    // Disconnecting stops new handovers. Clearing the parent keeps the application object's
    // teardown from deleting the server, and so from closing it.
    QObject::disconnect(server_, nullptr, nullptr, nullptr);
    server_->setParent(nullptr);
    server_ = nullptr;
  }
}

}  // namespace halvo::frame::plugins
