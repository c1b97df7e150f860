#pragma once
// Idle keep-alive connections to the chat server, per trust-store key. A
// connection comes back only after its response was read to the end; one
// idle too long is dropped before the server's own keep-alive limit ends
// it, and a host's connections go when its stored certificate changed.
#include "net/connect.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace halvo::http {

struct PooledConnection {
  std::unique_ptr<net::TlsConnection> connection;
  std::string fingerprint;  // the certificate it was trusted with
};

class ConnectionPool {
 public:
  static constexpr std::size_t kMaxIdlePerHost = 6;
  // Servers commonly end idle connections after 5 s: give them up sooner.
  static constexpr std::chrono::milliseconds kIdleLimit{4000};

  // An idle connection to `key` trusted with `pin`, or nothing. When the
  // host's idle connections were trusted with another certificate than the
  // stored `pin` (or none is stored), they are all dropped.
  std::optional<PooledConnection> take(const std::string& key, const std::optional<std::string>& pin);
  // Keeps `connection` for the next request to `key`; beyond
  // kMaxIdlePerHost the oldest idle one is closed.
  void put(const std::string& key, PooledConnection connection);
  void drop_host(const std::string& key);
  void clear();
  std::size_t idle(const std::string& key);

 private:
  struct Idle {
    PooledConnection connection;
    std::chrono::steady_clock::time_point since;
  };
  void drop_expired_locked(std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, std::deque<Idle>> idle_;
};

// The pool of the runtime that `ex` belongs to. It lives as long as the
// runtime and lets its connections go before the runtime's sockets are
// torn down.
ConnectionPool& pool_of(const boost::asio::any_io_executor& ex);

// With HALVO_BENCH_NO_POOL=1 in the environment (for the benchmark that
// compares both) nothing is kept.
bool pool_disabled();

}  // namespace halvo::http
