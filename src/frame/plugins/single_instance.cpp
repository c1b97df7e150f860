#include "frame/plugins/single_instance.h"

#include "frame/app.h"
#include "frame/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

namespace halvo::frame::plugins {

namespace fs = std::filesystem;

SingleInstanceClaim::SingleInstanceClaim(fs::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

SingleInstanceClaim::~SingleInstanceClaim() { release(); }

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

fs::path runtime_folder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return dir;
  return fs::temp_directory_path();
}

std::string handover_message(const std::string& cwd, const std::vector<std::string>& args) {
  return nlohmann::json{{"cwd", cwd}, {"args", args}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

namespace {

// Sends the handover and waits for the owner's answer.
bool hand_over(const std::string& socket_path, const std::string& message) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socket_path));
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
  const std::string name = app.context().identity.identifier + "-" + std::to_string(::getuid());
  auto check = check_single_instance(runtime_folder(), name, handover_message(QDir::currentPath().toStdString(), args),
                                     std::chrono::seconds(5));
  if (check.role == InstanceRole::handed_over) {
    app.exit_before_start(0);
    return;
  }
  if (check.role == InstanceRole::owner_unresponsive) {
    throw std::runtime_error("another instance is running but does not answer");
  }
  claim_ = std::move(check.claim);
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
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > 64 * 1024) socket->abort();
          return;
        }
        auto message = nlohmann::json::parse(socket->readLine().toStdString(), nullptr, false);
        std::vector<std::string> args;
        std::string cwd;
        if (message.is_object()) {
          cwd = message.value("cwd", "");
          if (message.contains("args") && message["args"].is_array()) {
            for (const auto& a : message["args"]) {
              if (a.is_string()) args.push_back(a.get<std::string>());
            }
          }
        }
        if (callback_) callback_(app, args, cwd);
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
      });
    }
  });
}

void SingleInstancePlugin::on_exit(App&) {
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
  if (claim_) claim_->release();
}

}  // namespace halvo::frame::plugins
