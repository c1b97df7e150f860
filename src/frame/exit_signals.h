#pragma once
// Termination requests from outside (SIGTERM at log-out, SIGINT, SIGHUP)
// end the program the orderly way: the signal handler only writes a byte to
// a socket that the event loop watches.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace halvo::frame {

class ExitSignals {
 public:
  // Installs the handlers; `on_signal` runs on the event-loop thread with
  // the signal's number. One instance per process.
  explicit ExitSignals(std::function<void(int)> on_signal);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  std::function<void(int)> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace halvo::frame
