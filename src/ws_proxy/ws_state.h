#pragma once
// The WebSocket proxy's managed state: one instance for the process.
#include "frame/async_mutex.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace halvo::ws_proxy {

class OutboundQueue;

// The sending end of a connection's outgoing queue. Dropping it (reset or
// destruction) closes the queue: the writer sends what is already queued,
// then ends.
class OutboundSender {
 public:
  enum class Offer { queued, full, closed };

  explicit OutboundSender(std::shared_ptr<OutboundQueue> queue) : queue_(std::move(queue)) {}
  OutboundSender(OutboundSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  OutboundSender& operator=(OutboundSender&& other) noexcept;
  OutboundSender(const OutboundSender&) = delete;
  OutboundSender& operator=(const OutboundSender&) = delete;
  ~OutboundSender();

  // Queues without waiting: refused when 256 entries wait or the writer is gone.
  Offer offer(std::string message);

 private:
  void close();
  std::shared_ptr<OutboundQueue> queue_;
};

using SupersededFlag = std::shared_ptr<std::atomic<bool>>;

struct WsState {
  frame::AsyncLocked<std::optional<OutboundSender>> outbound_tx;
  frame::AsyncLocked<SupersededFlag> superseded{std::make_shared<std::atomic<bool>>(false)};

  // The executor every ws_connect, ws_send and ws_disconnect call must be
  // spawned on, in call order: one strand, so that the commands reach the
  // locks above in the order they were called. Made on first use from the
  // runtime's executor.
  boost::asio::strand<boost::asio::any_io_executor> command_executor(const boost::asio::any_io_executor& runtime);

 private:
  std::mutex strand_mutex_;
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
};

}  // namespace halvo::ws_proxy
