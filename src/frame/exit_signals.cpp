/*
 * Turns SIGTERM, SIGINT and SIGHUP into callbacks on the event-loop thread. The handler writes the
 * signal number as one byte into a non-blocking Unix socket pair. The write end lives in a global
 * because a signal handler gets no object. A QSocketNotifier on the read end hands each byte to
 * the callback inside guarded. The destructor restores the default handlers before closing either
 * socket end.
 */
#include "frame/exit_signals.h"

#include "frame/guard.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace halvo::frame {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_write_end = -1;

void on_exit_signal(int signal) {
  // errno is saved and restored because write may change it while the interrupted code is relying
  // on it.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // Never blocks: the socket is non-blocking, and a full socket already
  // holds a request to end.
  [[maybe_unused]] auto n = ::write(g_write_end, &byte, 1);
  errno = saved;
}

}  // namespace

ExitSignals::ExitSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error(std::string("cannot watch for termination signals: ") + std::strerror(errno));
  }
  g_write_end = fds[1];
  const int read_end = fds[0];
  notifier_ = std::make_unique<QSocketNotifier>(read_end, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this, read_end] {
    unsigned char bytes[16];
    ssize_t n = ::read(read_end, bytes, sizeof bytes);
    // One wake-up may carry up to 16 queued signals, each delivered in order; a failed read
    // returns -1 and delivers none.
    for (ssize_t i = 0; i < n; ++i) {
      guarded("ending on a signal", [&] { on_signal_(bytes[i]); });
    }
  });
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

ExitSignals::~ExitSignals() {
  // Back to the default: a signal after the event loop has ended ends the
  // process at once.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  const int read_end = static_cast<int>(notifier_->socket());
  notifier_.reset();
  ::close(read_end);
  ::close(g_write_end);
  g_write_end = -1;
}

}  // namespace halvo::frame
