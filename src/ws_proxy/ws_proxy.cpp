#include "ws_proxy/ws_proxy.h"

#include "frame/command_error.h"
#include "frame/logging.h"
#include "net/connect.h"
#include "net/url.h"
#include "trust/trust_store.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>

namespace halvo::ws_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using frame::CommandError;
using nlohmann::json;

namespace {

constexpr std::size_t kQueueCapacity = 256;
constexpr int kConnectLimitSeconds = 10;
// The close handshake (the server's Close answered, TLS shut down) ends
// within this limit even when the server stops answering.
constexpr int kCloseLimitSeconds = 5;
// The largest message the proxy relays; a larger one ends the connection.
constexpr std::size_t kMaxMessage = std::size_t{16} << 20;
constexpr std::size_t kReadPiece = 64 * 1024;

std::shared_ptr<spdlog::logger> log() {
  static const auto logger = frame::logger("halvo_client_lib::ws_proxy");
  return logger;
}

using WsStream = websocket::stream<net::TlsStream>;
using Strand = asio::strand<asio::any_io_executor>;

// The executor under a strand, so that a connection gets a strand of its own
// rather than one nested in the commands' strand.
asio::any_io_executor io_executor_of(const asio::any_io_executor& ex) {
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  return ex;
}

}  // namespace

// The outgoing queue. The channel holds one entry more than the queue
// admits: that slot carries the end marker, so closing never throws away
// what is already queued.
class OutboundQueue {
 public:
  using Channel = asio::experimental::concurrent_channel<void(error_code, std::optional<std::string>)>;

  explicit OutboundQueue(const asio::any_io_executor& ex) : channel_(ex, kQueueCapacity + 1) {}

  OutboundSender::Offer offer(std::string message) {
    if (!channel_.is_open()) return OutboundSender::Offer::closed;
    if (waiting_.load() >= kQueueCapacity) return OutboundSender::Offer::full;
    ++waiting_;
    if (!channel_.try_send(error_code{}, std::optional<std::string>(std::move(message)))) {
      --waiting_;
      return channel_.is_open() ? OutboundSender::Offer::full : OutboundSender::Offer::closed;
    }
    return OutboundSender::Offer::queued;
  }

  // The sender is gone.
  void finish() { channel_.try_send(error_code{}, std::optional<std::string>()); }

  // The next entry, or nothing once the sender is gone and the queue is empty
  // (or the queue was closed).
  asio::awaitable<std::optional<std::string>> next() {
    auto [ec, item] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !item) co_return std::nullopt;
    --waiting_;
    co_return item;
  }

  // The writer is gone: later offers fail with "channel closed".
  void close() { channel_.close(); }

 private:
  Channel channel_;
  std::atomic<std::size_t> waiting_{0};
};

OutboundSender& OutboundSender::operator=(OutboundSender&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

OutboundSender::~OutboundSender() { close(); }

void OutboundSender::close() {
  if (auto queue = std::exchange(queue_, nullptr)) queue->finish();
}

OutboundSender::Offer OutboundSender::offer(std::string message) {
  if (!queue_) return Offer::closed;
  return queue_->offer(std::move(message));
}

Strand WsState::command_executor(const asio::any_io_executor& runtime) {
  std::lock_guard lock(strand_mutex_);
  if (!strand_) strand_.emplace(asio::make_strand(runtime));
  return *strand_;
}

namespace {

enum class TaskKind { reader, writer };

// One open connection, owned by its three tasks.
struct Connection {
  Connection(Strand ex, std::shared_ptr<asio::ssl::context> tls, net::TlsStream stream)
      : strand(ex), tls(std::move(tls)), ws(std::move(stream)), ended(ex, 2), close_timer(ex) {}

  Strand strand;
  std::shared_ptr<asio::ssl::context> tls;  // outlives the stream
  WsStream ws;
  std::shared_ptr<OutboundQueue> queue;
  SupersededFlag superseded;
  frame::EventSink* events = nullptr;
  asio::experimental::concurrent_channel<void(error_code, TaskKind)> ended;
  asio::steady_timer close_timer;
  bool reader_aborted = false;  // touched on the strand only
  bool writer_aborted = false;
};

void notify_ended(Connection& c, TaskKind kind) { c.ended.try_send(error_code{}, kind); }

asio::awaitable<void> ws_read_task(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    // One message, piece by piece, so that one over the limit is recognised
    // as such before it is read whole.
    error_code ec;
    bool too_big = false;
    do {
      auto [read_ec, n] = co_await c->ws.async_read_some(buffer, kReadPiece, asio::as_tuple(asio::use_awaitable));
      ec = read_ec;
      too_big = !ec && buffer.size() > kMaxMessage;
    } while (!ec && !too_big && !c->ws.is_message_done());
    if (c->reader_aborted) break;
    // A superseded connection reports nothing more to the pages.
    const bool quiet = c->superseded->load();
    if (ec == websocket::error::closed) {
      const auto& reason = c->ws.reason();
      if (reason.code == websocket::close_code::none) {
        log()->debug("[ws_proxy] server sent Close frame: none");
      } else {
        log()->debug("[ws_proxy] server sent Close frame: {} {}", static_cast<unsigned>(reason.code),
                     std::string(reason.reason.data(), reason.reason.size()));
      }
      break;
    }
    if (ec || too_big) {
      const std::string text =
          too_big ? "a message from the server is larger than the limit of " + std::to_string(kMaxMessage) + " bytes"
                  : ec.message();
      log()->warn("[ws_proxy] read error: {}", text);
      if (!quiet) c->events->emit_to_all("ws-error", text);
      break;
    }
    if (c->ws.got_text() && !quiet) c->events->emit_to_all("ws-message", beast::buffers_to_string(buffer.data()));
    // Binary frames are dropped; pings and pongs never reach here.
  }
  notify_ended(*c, TaskKind::reader);
}

asio::awaitable<void> ws_write_task(std::shared_ptr<Connection> c) {
  for (;;) {
    auto item = co_await c->queue->next();
    if (!item || c->writer_aborted) break;
    auto [ec, n] = co_await c->ws.async_write(asio::buffer(*item), asio::as_tuple(asio::use_awaitable));
    if (ec || c->writer_aborted) break;
  }
  c->queue->close();
  notify_ended(*c, TaskKind::writer);
}

asio::awaitable<void> ws_supervisor_task(std::shared_ptr<Connection> c) {
  auto [ec, kind] = co_await c->ended.async_receive(asio::as_tuple(asio::use_awaitable));
  error_code ignored;
  if (kind == TaskKind::reader) {
    log()->debug("[ws_proxy] read task ended, aborting write task");
    c->writer_aborted = true;
    c->queue->close();
  } else {
    log()->debug("[ws_proxy] write task ended, aborting read task");
    c->reader_aborted = true;
  }
  // Wakes whichever operation is still pending on the socket.
  beast::get_lowest_layer(c->ws).socket().cancel(ignored);
  if (!c->superseded->load()) {
    log()->info("[ws_proxy] connection closed");
    c->events->emit_to_all("ws-state", "closed");
  } else {
    log()->debug("[ws_proxy] connection superseded by new ws_connect, skipping closed event");
  }
  // The socket closes when the last task lets go of the connection.
}

struct OpenedConnection {
  net::ConnectResult verdict;
  std::shared_ptr<Connection> connection;  // set once the WebSocket upgrade is done
  std::string upgrade_error;
  bool upgrade_timed_out = false;
};

// Resolution, TCP, TLS and the trust verdict, then, for a trusted server
// only, the WebSocket upgrade: all within the connect limit.
asio::awaitable<OpenedConnection> open_connection(Strand strand, std::filesystem::path data_dir, net::Url url) {
  OpenedConnection out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectLimitSeconds);
  net::TlsConnection tls(strand, true);
  out.verdict = co_await net::connect(tls, url, data_dir, deadline, std::to_string(kConnectLimitSeconds) + "s");
  // The upgrade follows every completed TLS handshake; the verdict is acted
  // on after it, and a refused server never gets or sends a frame.
  if (out.verdict.verdict == net::Verdict::timed_out || out.verdict.verdict == net::Verdict::failed) co_return out;
  auto conn = std::make_shared<Connection>(strand, tls.context(), std::move(*tls.release_stream()));
  conn->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  beast::get_lowest_layer(conn->ws).expires_at(deadline);
  auto [ec] = co_await conn->ws.async_handshake(url.authority, url.target, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    out.upgrade_timed_out = ec == beast::error::timeout;
    out.upgrade_error = ec.message();
    co_return out;
  }
  beast::get_lowest_layer(conn->ws).expires_never();
  // The server's Close is answered and TLS shut down inside the read; when
  // the server stops answering there, the limit ends the connection.
  std::weak_ptr<Connection> weak = conn;
  conn->ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
    auto c = weak.lock();
    if (!c || kind != websocket::frame_type::close) return;
    c->close_timer.expires_after(std::chrono::seconds(kCloseLimitSeconds));
    c->close_timer.async_wait([weak](error_code ec) {
      if (ec) return;
      if (auto c = weak.lock()) {
        error_code ignored;
        beast::get_lowest_layer(c->ws).socket().close(ignored);
      }
    });
  });
  conn->ws.read_message_max(0);  // the reader enforces kMaxMessage itself
  out.connection = std::move(conn);
  co_return out;
}

}  // namespace

asio::awaitable<json> ws_connect(WsState& state, frame::EventSink& events, std::filesystem::path data_dir,
                                 std::string url) {
  log()->info("[ws_proxy] connecting to {}", url);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto current = co_await state.superseded.lock();
    (*current)->store(true);
    *current = flag;
  }
  {
    auto tx = co_await state.outbound_tx.lock();
    if (tx->has_value()) {
      log()->debug("[ws_proxy] dropping existing connection");
      tx->reset();
    }
  }

  if (url.size() < 6 || !url.starts_with("wss://")) {
    log()->warn("[ws_proxy] rejected non-wss URL: {}", url);
    throw CommandError("Only wss:// connections are permitted");
  }
  net::Url parsed;
  try {
    parsed = net::parse_url(url, "wss");
  } catch (const net::UrlError& e) {
    log()->error("[ws_proxy] connect failed to {}: {}", url, e.what());
    throw CommandError(std::string("ws connect failed: ") + e.what());
  }
  events.emit_to_all("ws-state", "connecting");

  auto io = io_executor_of(co_await asio::this_coro::executor);
  Strand strand = asio::make_strand(io);
  auto attempt = co_await asio::co_spawn(strand, open_connection(strand, data_dir, parsed), asio::use_awaitable);
  const net::ConnectResult& verdict = attempt.verdict;
  const std::string& host = verdict.trust_key.empty() ? parsed.authority : verdict.trust_key;

  // A later ws_connect took over meanwhile: this attempt reports nothing
  // and never installs itself over the newer connection.
  auto superseded_error = [&] {
    log()->debug("[ws_proxy] connection attempt superseded by new ws_connect, dropping it");
    return CommandError("ws connect superseded by a newer ws_connect");
  };
  if (flag->load()) throw superseded_error();

  if (verdict.verdict == net::Verdict::timed_out) {
    log()->error("[ws_proxy] connect timed out after {}s to {}", kConnectLimitSeconds, url);
    throw CommandError("ws connect timed out after " + std::to_string(kConnectLimitSeconds) + "s");
  }
  if (verdict.verdict == net::Verdict::failed) {
    log()->error("[ws_proxy] connect failed to {}: {}", url, verdict.message);
    throw CommandError("ws connect failed: " + verdict.message);
  }
  if (!attempt.connection) {
    if (!attempt.upgrade_timed_out) {
      log()->error("[ws_proxy] connect failed to {}: {}", url, attempt.upgrade_error);
      throw CommandError("ws connect failed: " + attempt.upgrade_error);
    }
    log()->error("[ws_proxy] connect timed out after {}s to {}", kConnectLimitSeconds, url);
    throw CommandError("ws connect timed out after " + std::to_string(kConnectLimitSeconds) + "s");
  }
  log()->debug("[ws_proxy] WebSocket handshake complete");
  switch (verdict.verdict) {
    case net::Verdict::timed_out:  // answered above
    case net::Verdict::failed:
    case net::Verdict::verified:  // not on the trust path
      log()->error("[ws_proxy] connect failed to {}: {}", url, verdict.message);
      throw CommandError("ws connect failed: " + verdict.message);
    case net::Verdict::fingerprint_unreadable:
      throw CommandError(verdict.message);
    case net::Verdict::mismatch:
    case net::Verdict::trust_store_failed:
      log()->warn("[ws_proxy] TOFU check FAILED for {} \u2014 certificate fingerprint mismatch", host);
      log()->debug("[ws_proxy] TOFU detail: {}", verdict.message);
      events.emit_to_all("cert-tofu", json{{"fingerprint", verdict.fingerprint},
                                           {"host", host},
                                           {"message", verdict.message},
                                           {"status", "mismatch"}});
      throw CommandError(verdict.message);
    case net::Verdict::trusted:
    case net::Verdict::trusted_first_use:
      break;
  }
  auto conn = std::move(attempt.connection);
  const std::string status = verdict.verdict == net::Verdict::trusted ? "trusted" : "trusted_first_use";
  log()->info("[ws_proxy] TOFU check passed for {}: {}", host, status);
  events.emit_to_all("cert-tofu", json{{"fingerprint", verdict.fingerprint}, {"host", host}, {"status", status}});

  log()->info("[ws_proxy] connected to {}", host);
  conn->ws.auto_fragment(false);  // one frame per queued message
  conn->ws.text(true);
  conn->queue = std::make_shared<OutboundQueue>(strand);
  conn->superseded = flag;
  conn->events = &events;
  {
    auto tx = co_await state.outbound_tx.lock();
    // Checked under the lock: a later ws_connect marks this flag before it
    // takes the lock to drop the sender.
    if (flag->load()) throw superseded_error();
    tx->reset();
    tx->emplace(conn->queue);
  }
  events.emit_to_all("ws-state", "open");

  asio::co_spawn(strand, ws_read_task(conn), asio::detached);
  asio::co_spawn(strand, ws_write_task(conn), asio::detached);
  asio::co_spawn(strand, ws_supervisor_task(conn), asio::detached);
  co_return nullptr;
}

asio::awaitable<json> ws_send(WsState& state, std::string message) {
  auto tx = co_await state.outbound_tx.lock();
  if (!tx->has_value()) throw CommandError("WebSocket not connected");
  switch ((*tx)->offer(std::move(message))) {
    case OutboundSender::Offer::queued:
      break;
    case OutboundSender::Offer::full:
      throw CommandError("ws send failed: no available capacity");
    case OutboundSender::Offer::closed:
      throw CommandError("ws send failed: channel closed");
  }
  co_return nullptr;
}

asio::awaitable<json> ws_disconnect(WsState& state) {
  auto tx = co_await state.outbound_tx.lock();
  tx->reset();
  co_return nullptr;
}

}  // namespace halvo::ws_proxy
