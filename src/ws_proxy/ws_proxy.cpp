#include "ws_proxy/ws_proxy.h"

#include "frame/command_error.h"
#include "frame/logging.h"
#include "trust/tls_context.h"
#include "trust/trust_store.h"
#include "trust/verifier.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <charconv>
#include <chrono>

namespace halvo::ws_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using frame::CommandError;
using nlohmann::json;

namespace {

constexpr std::size_t kQueueCapacity = 256;
constexpr int kConnectLimitSeconds = 10;

std::shared_ptr<spdlog::logger> log() {
  static const auto logger = frame::logger("halvo_client_lib::ws_proxy");
  return logger;
}

using WsStream = websocket::stream<asio::ssl::stream<tcp::socket>>;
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

struct ParsedUrl {
  std::string host;  // without brackets, for resolution and server name
  std::string port = "443";
  std::string host_header;  // the authority without user information
  std::string target = "/";
};

std::optional<ParsedUrl> parse_wss_url(std::string_view url, std::string& error) {
  std::string_view rest = url.substr(6);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  ParsedUrl out;
  out.host_header = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      error = "invalid IPv6 address in URL";
      return std::nullopt;
    }
    out.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        error = "invalid authority in URL";
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) {
    error = "empty host in URL";
    return std::nullopt;
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535) {
      error = "invalid port number in URL";
      return std::nullopt;
    }
    out.port = std::to_string(value);
  }
  if (!tail.empty()) out.target = tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  return out;
}

enum class TaskKind { reader, writer };

// One open connection, owned by its three tasks.
struct Connection {
  Connection(Strand ex, std::shared_ptr<asio::ssl::context> tls)
      : strand(ex), tls(std::move(tls)), ws(ex, *this->tls), ended(ex, 2) {}

  Strand strand;
  std::shared_ptr<asio::ssl::context> tls;  // outlives the stream
  WsStream ws;
  std::shared_ptr<OutboundQueue> queue;
  SupersededFlag superseded;
  frame::EventSink* events = nullptr;
  asio::experimental::concurrent_channel<void(error_code, TaskKind)> ended;
  bool reader_aborted = false;  // touched on the strand only
  bool writer_aborted = false;
};

// The result of a connection attempt, delivered once: by the attempt or by
// the time limit, whichever comes first.
struct AttemptOutcome {
  std::shared_ptr<Connection> connection;
  bool timed_out = false;
  std::string error;
};

struct Attempt {
  Attempt(Strand ex) : resolver(ex), timer(ex), outcome(ex, 1) {}
  tcp::resolver resolver;
  asio::steady_timer timer;
  std::shared_ptr<Connection> connection;
  asio::experimental::concurrent_channel<void(error_code, AttemptOutcome)> outcome;
  bool done = false;
};

asio::awaitable<void> run_attempt(std::shared_ptr<Attempt> attempt, ParsedUrl url) {
  auto conn = attempt->connection;
  AttemptOutcome result;
  error_code ec;
  auto step = asio::as_tuple(asio::use_awaitable);
  do {
    auto [rec, endpoints] = co_await attempt->resolver.async_resolve(url.host, url.port, step);
    if ((ec = rec)) break;
    auto& socket = beast::get_lowest_layer(conn->ws);
    auto [cec, endpoint] = co_await asio::async_connect(socket, endpoints, step);
    if ((ec = cec)) break;
    SSL* ssl = conn->ws.next_layer().native_handle();
    if (!trust::prepare_client_connection(ssl, url.host)) {
      result.error = "invalid server name " + url.host;
      break;
    }
    auto [hec] = co_await conn->ws.next_layer().async_handshake(asio::ssl::stream_base::client, step);
    if (hec) {
      result.error = trust::handshake_error_text(hec, ssl);
      break;
    }
    conn->ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    auto [wec] = co_await conn->ws.async_handshake(url.host_header, url.target, step);
    if ((ec = wec)) break;
  } while (false);
  attempt->timer.cancel();
  if (attempt->done) co_return;  // the time limit answered already
  attempt->done = true;
  if (ec && result.error.empty()) result.error = ec.message();
  if (result.error.empty()) result.connection = conn;
  attempt->outcome.try_send(error_code{}, std::move(result));
}

void notify_ended(Connection& c, TaskKind kind) { c.ended.try_send(error_code{}, kind); }

asio::awaitable<void> ws_read_task(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await c->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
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
    if (ec) {
      log()->warn("[ws_proxy] read error: {}", ec.message());
      if (!quiet) c->events->emit_to_all("ws-error", ec.message());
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
  beast::get_lowest_layer(c->ws).cancel(ignored);
  if (!c->superseded->load()) {
    log()->info("[ws_proxy] connection closed");
    c->events->emit_to_all("ws-state", "closed");
  } else {
    log()->debug("[ws_proxy] connection superseded by new ws_connect, skipping closed event");
  }
  // The socket closes when the last task lets go of the connection.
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
  events.emit_to_all("ws-state", "connecting");

  auto captured = std::make_shared<trust::CapturedSlot>();
  auto tls =
      std::make_shared<asio::ssl::context>(trust::make_client_context(std::make_shared<trust::TofuVerifier>(captured)));

  auto io = io_executor_of(co_await asio::this_coro::executor);
  Strand strand = asio::make_strand(io);
  auto attempt = std::make_shared<Attempt>(strand);
  attempt->connection = std::make_shared<Connection>(strand, tls);

  std::string parse_error;
  auto parsed = parse_wss_url(url, parse_error);
  AttemptOutcome outcome;
  if (!parsed) {
    outcome.error = parse_error;
  } else {
    attempt->timer.expires_after(std::chrono::seconds(kConnectLimitSeconds));
    attempt->timer.async_wait([attempt](error_code ec) {
      if (ec || attempt->done) return;
      attempt->done = true;
      error_code ignored;
      attempt->resolver.cancel();
      beast::get_lowest_layer(attempt->connection->ws).close(ignored);
      AttemptOutcome timeout;
      timeout.timed_out = true;
      attempt->outcome.try_send(error_code{}, std::move(timeout));
    });
    asio::co_spawn(strand, run_attempt(attempt, *parsed), asio::detached);
    auto [ec, result] = co_await attempt->outcome.async_receive(asio::as_tuple(asio::use_awaitable));
    outcome = std::move(result);
  }
  attempt.reset();

  if (outcome.timed_out) {
    log()->error("[ws_proxy] connect timed out after {}s to {}", kConnectLimitSeconds, url);
    throw CommandError("ws connect timed out after " + std::to_string(kConnectLimitSeconds) + "s");
  }
  if (!outcome.connection) {
    log()->error("[ws_proxy] connect failed to {}: {}", url, outcome.error);
    throw CommandError("ws connect failed: " + outcome.error);
  }
  auto conn = std::move(outcome.connection);

  log()->debug("[ws_proxy] WebSocket handshake complete");
  const std::string host = trust::host_from_ws_url(url);

  std::optional<std::string> fingerprint;
  try {
    fingerprint = captured->read();
  } catch (const std::system_error& e) {
    throw CommandError(std::string("failed to read captured fingerprint: ") + e.what());
  }
  if (!fingerprint || fingerprint->empty()) {
    throw CommandError("TLS handshake completed but no certificate fingerprint was captured");
  }

  std::string status;
  try {
    status = trust::tofu_check(data_dir, host, *fingerprint);
  } catch (const CommandError& e) {
    log()->warn("[ws_proxy] TOFU check FAILED for {} \u2014 certificate fingerprint mismatch", host);
    log()->debug("[ws_proxy] TOFU detail: {}", e.what());
    events.emit_to_all(
        "cert-tofu",
        json{{"fingerprint", *fingerprint}, {"host", host}, {"message", e.what()}, {"status", "mismatch"}});
    throw;
  }
  log()->info("[ws_proxy] TOFU check passed for {}: {}", host, status);
  events.emit_to_all("cert-tofu", json{{"fingerprint", *fingerprint}, {"host", host}, {"status", status}});

  log()->info("[ws_proxy] connected to {}", host);
  conn->ws.auto_fragment(false);  // one frame per queued message
  conn->ws.text(true);
  conn->queue = std::make_shared<OutboundQueue>(strand);
  conn->superseded = flag;
  conn->events = &events;
  {
    auto tx = co_await state.outbound_tx.lock();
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
