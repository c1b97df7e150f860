/*
 * Keeps idle TLS connections per host key in deques ordered oldest to newest, each stamped with
 * when it went idle, all behind one mutex. take, put and idle first prune entries past kIdleLimit,
 * and take hands out the newest entry that matches the pinned certificate. Most removals move
 * connections into a local declared before the lock, so they close after the lock is released.
 * pool_of gives one pool per Asio execution context, and the pool is cleared when that context
 * shuts down.
 */
#include "http/pool.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <cstdlib>
#include <cstring>

namespace halvo::http {

// The caller must hold mutex_. Entries are pushed at the back with the current time, so each deque
// is oldest-first and the scan stops at the first live entry. With kIdleLimit at 4000 ms, an entry
// idle exactly 4000 ms is dropped. A host whose list empties is erased, so find misses it.
void ConnectionPool::drop_expired_locked(std::chrono::steady_clock::time_point now) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto& list = it->second;
    while (!list.empty() && now - list.front().since >= kIdleLimit) list.pop_front();
    it = list.empty() ? idle_.erase(it) : std::next(it);
  }
}

std::optional<PooledConnection> ConnectionPool::take(const std::string& key, const std::optional<std::string>& pin) {
  std::deque<Idle> dropped;  // closed outside the lock
  std::optional<PooledConnection> out;
  {
    std::lock_guard lock(mutex_);
    drop_expired_locked(std::chrono::steady_clock::now());
    auto it = idle_.find(key);
    if (it == idle_.end()) return std::nullopt;
    auto& list = it->second;
    // A missing pin, or a newest entry trusted with another certificate, discards the host's whole
    // list. put keeps each list to one fingerprint, so checking the back is enough.
    if (!pin || list.back().connection.fingerprint != *pin) {
      dropped = std::move(list);
      idle_.erase(it);
      return std::nullopt;
    }
    // The most recently used one: the least likely to be closed by now.
    out = std::move(list.back().connection);
    list.pop_back();
    if (list.empty()) idle_.erase(it);
  }
  return out;
}

void ConnectionPool::put(const std::string& key, PooledConnection connection) {
  std::optional<Idle> dropped;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  drop_expired_locked(now);
  auto& list = idle_[key];
  if (!list.empty() && list.back().connection.fingerprint != connection.fingerprint) list.clear();
  list.push_back(Idle{std::move(connection), now});
  // A seventh entry (kMaxIdlePerHost is 6) evicts the oldest one, at the front.
  if (list.size() > kMaxIdlePerHost) {
    dropped = std::move(list.front());
    list.pop_front();
  }
}

void ConnectionPool::drop_host(const std::string& key) {
  std::deque<Idle> dropped;
  std::lock_guard lock(mutex_);
  auto it = idle_.find(key);
  if (it == idle_.end()) return;
  dropped = std::move(it->second);
  idle_.erase(it);
}

std::size_t ConnectionPool::idle(const std::string& key) {
  std::lock_guard lock(mutex_);
  drop_expired_locked(std::chrono::steady_clock::now());
  auto it = idle_.find(key);
  return it == idle_.end() ? 0 : it->second.size();
}

void ConnectionPool::clear() {
  std::map<std::string, std::deque<Idle>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(idle_);
}

namespace {

class PoolService : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit PoolService(boost::asio::execution_context& context) : service(context) {}
  void shutdown() override { pool.clear(); }
  ConnectionPool pool;
};

}  // namespace

ConnectionPool& pool_of(const boost::asio::any_io_executor& ex) {
  auto& context = boost::asio::query(ex, boost::asio::execution::context);
  return boost::asio::use_service<PoolService>(context).pool;
}

bool pool_disabled() {
  const char* value = std::getenv("HALVO_BENCH_NO_POOL");
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace halvo::http
