/*
 * Tests for the ws_proxy commands against a TLS WebSocket server on loopback that runs its own
 * io_context on its own thread. The fixture spawns each command on the commands' strand, with two
 * threads running the runtime, and records the events through RecordingSink and the proxy's log
 * lines through LogCapture. WsTestServer changes its behaviour (stalling reads, holding upgrades,
 * sending, closing, dropping) by posting work to its thread through run. Tests then poll what it
 * observed with wait, which reads the Seen snapshot under mutex_ and wakes on changed_. Each test
 * checks the command results, the event sequence, chosen log lines and what the server received.
 */
#include "ws_proxy/ws_proxy.h"
#include "frame/testing/recording_sink.h"

#include "frame/command_error.h"
#include "frame/logging.h"
#include "trust/fingerprint.h"
#include "trust/testing/test_certs.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

namespace halvo::ws_proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace fs = std::filesystem;
using asio::ip::tcp;
using nlohmann::json;
using std::chrono::seconds;

constexpr auto kPatience = seconds(30);  // guards against hanging only
using frame::testing::RecordingSink;

// Stores each record as "<level name> <payload>", so tests match whole lines such as "debug
// [ws_proxy] ..."; warn records appear under spdlog's name "warning".
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Copies under the same mutex that base_sink holds while calling sink_it_, so a snapshot never
  // sees a half-appended line.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// A TLS WebSocket server on loopback. Connections are numbered from 0 in
// the order they were accepted.
class WsTestServer {
 public:
  // The acceptor binds port 0 so the system picks a free port. io_ is declared before tls_ and
  // acceptor_, and thread_ last, so everything the thread touches exists before it starts.
  explicit WsTestServer(const trust::testing::Identity& identity)
      : tls_(trust::testing::make_server_context(identity)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The thread must be joined before the members it uses are destroyed; stopping io_ abandons any
  // coroutine still pending.
  ~WsTestServer() {
    io_.stop();
    thread_.join();
  }

  // The target "/api/v1/ws?v=1" is what the first test expects the server to record.
  std::string url() const {
    return "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/v1/ws?v=1";
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // Connections accepted from now on read nothing until start_reading.
  void stall_new_connections(bool stall) {
    // Posted through run so stall_ is touched on the server thread only; it is read at accept
    // time, so only later connections stall.
    run([this, stall] { stall_ = stall; });
  }
  // Connections accepted from now on answer their upgrade request only on
  // release_upgrade.
  void hold_upgrades(bool hold) {
    run([this, hold] { hold_upgrades_ = hold; });
  }
  void release_upgrade(size_t conn) {
    // Cancelling the timer serve waits on before async_accept lets the upgrade answer; at throws
    // if no connection with that number was accepted.
    run([this, conn] { conns_.at(conn)->upgrade_gate.cancel(); });
  }
  // Writes a Close frame itself, then neither reads nor closes: the
  // client's close handshake finds no answer.
  void close_and_stall(size_t conn) {
    wait_open(conn);
    run([this, conn] {
      auto c = conns_.at(conn);
      static const unsigned char kClose[] = {0x88, 0x02, 0x03, 0xe8};
      // Written to the TLS layer beneath the WebSocket stream, so the server's stream never enters
      // its own close handshake; the handler holds c so the connection outlives the write.
      asio::async_write(c->ws.next_layer(), asio::buffer(kClose), [c](boost::system::error_code, size_t) {});
    });
  }
  void start_reading(size_t conn) {
    run([this, conn] { conns_.at(conn)->gate.cancel(); });
  }
  void send(size_t conn, std::string text, bool binary = false) {
    wait_open(conn);
    // The coroutine holds c, keeping the connection alive until its write completes; the binary
    // flag is set on the stream just before each message.
    run([this, conn, text = std::move(text), binary] {
      auto c = conns_.at(conn);
      asio::co_spawn(
          io_,
          [c, text, binary]() -> asio::awaitable<void> {
            c->ws.binary(binary);
            // The write result is dropped; a broken connection shows up as serve's read loop
            // ending.
            co_await c->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
          },
          asio::detached);
    });
  }
  void close(size_t conn) {
    wait_open(conn);
    run([this, conn] {
      auto c = conns_.at(conn);
      asio::co_spawn(
          io_,
          [c]() -> asio::awaitable<void> {
            // Sends Close with code 1000 and no reason, then waits for the client's answering
            // Close.
            co_await c->ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
          },
          asio::detached);
    });
  }
  // Drops the TCP connection without a closing handshake.
  void drop(size_t conn) {
    wait_open(conn);
    // Closes the TCP socket under TLS, so the client gets a read error rather than a Close frame.
    run([this, conn] { beast::get_lowest_layer(conns_.at(conn)->ws).close(); });
  }

  // The client may finish its upgrade before the server's side of it has:
  // frames go out only on a connection the server has opened.
  void wait_open(size_t conn) {
    // open[conn] is set only once serve's async_accept has succeeded.
    wait([conn](const auto& s) { return s.open.size() > conn && s.open[conn]; });
  }

  // Vectors are indexed by connection number and grow together on each accept; copies handed out
  // by wait are snapshots.
  struct Seen {
    size_t accepted = 0;
    std::vector<std::vector<std::string>> received;
    std::vector<bool> ended;
    // Bytes already in the kernel's receive buffer but not yet read, per connection; 0 once the
    // socket is closed.
    std::vector<size_t> pending_bytes;
    std::vector<std::string> targets;
    std::vector<bool> user_agent;
    std::vector<bool> open;  // the server's side of the upgrade is done
  };
  // Waits until `ready` holds for what the server has seen, and returns it.
  Seen wait(const std::function<bool(const Seen&)>& ready) {
    // Byte counts change without notice, so look again every few milliseconds.
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock lock(mutex_);
    for (;;) {
      refresh_pending_locked();
      // On giving up it still returns the snapshot, so the test's own assertion reports what was
      // missing.
      if (ready(seen_) || std::chrono::steady_clock::now() > give_up) return seen_;
      // Byte counts change without notify, so the 5 ms timeout makes the loop look again even
      // without update.
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

 private:
  // Each timer is set at accept to time_point::max (held until cancelled) or time_point::min
  // (already expired, so the wait completes at once).
  struct Conn {
    explicit Conn(tcp::socket s, asio::ssl::context& ctx, asio::any_io_executor ex)
        : ws(std::move(s), ctx), gate(ex), upgrade_gate(ex) {}
    websocket::stream<asio::ssl::stream<tcp::socket>> ws;
    asio::steady_timer gate;
    asio::steady_timer upgrade_gate;
  };

  template <typename F>
  void run(F f) {
    // Blocks the caller until f has run on the server thread, so capturing by reference is fine;
    // calling it from the server thread would wait on a handler only that thread can run.
    std::promise<void> done;
    asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void refresh_pending_locked() {
    // Polled from the waiting thread: ask the server thread for the byte counts.
    std::promise<std::vector<size_t>> counts;
    asio::post(io_, [&] {
      std::vector<size_t> out;
      for (auto& c : conns_) {
        error_code_t ec;
        // available reports how many bytes can be read without blocking; its error is ignored and
        // a closed socket counts as 0.
        out.push_back(beast::get_lowest_layer(c->ws).is_open() ? beast::get_lowest_layer(c->ws).available(ec) : 0);
      }
      counts.set_value(out);
    });
    // mutex_ is released while the server thread answers, since that thread may be blocked in
    // update waiting for the same mutex; it is taken again before seen_ is written.
    mutex_.unlock();
    auto values = counts.get_future().get();
    mutex_.lock();
    seen_.pending_bytes = values;
  }
  using error_code_t = boost::system::error_code;

  // Applies the change under the lock and wakes every waiter so wait checks its condition again.
  void update(const std::function<void(Seen&)>& f) {
    std::lock_guard lock(mutex_);
    f(seen_);
    changed_.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      // An accept error ends the loop; no further connections are numbered.
      if (ec) co_return;
      auto conn = std::make_shared<Conn>(std::move(socket), tls_, io_.get_executor());
      // The index is the number of earlier accepts, so connections are numbered from 0 in accept
      // order and the index is valid both in conns_ and in every Seen vector.
      size_t index = conns_.size();
      conns_.push_back(conn);
      conn->gate.expires_at(stall_ ? asio::steady_timer::time_point::max() : asio::steady_timer::time_point::min());
      conn->upgrade_gate.expires_at(hold_upgrades_ ? asio::steady_timer::time_point::max()
                                                   : asio::steady_timer::time_point::min());
      update([](Seen& s) {
        ++s.accepted;
        s.received.emplace_back();
        s.ended.push_back(false);
        s.targets.emplace_back();
        s.user_agent.push_back(false);
        s.open.push_back(false);
      });
      asio::co_spawn(io_, serve(conn, index), asio::detached);
    }
  }

  // TLS handshake, then the HTTP upgrade request is read here so its target and User-Agent can be
  // recorded before async_accept answers it; the upgrade waits on upgrade_gate and reading waits
  // on gate. Whichever step fails, the connection is marked ended at the end.
  asio::awaitable<void> serve(std::shared_ptr<Conn> c, size_t index) {
    auto tuple = asio::as_tuple(asio::use_awaitable);
    auto [hec] = co_await c->ws.next_layer().async_handshake(asio::ssl::stream_base::server, tuple);
    if (!hec) {
      beast::flat_buffer buffer;
      beast::http::request<beast::http::string_body> req;
      auto [rec, rn] = co_await beast::http::async_read(c->ws.next_layer(), buffer, req, tuple);
      if (!rec) {
        update([&](Seen& s) {
          s.targets[index] = std::string(req.target());
          s.user_agent[index] = req.count(beast::http::field::user_agent) > 0;
        });
        // Raised above the 24 MiB frames some tests send, so the server's limit never ends those
        // connections.
        c->ws.read_message_max(64 << 20);
        co_await c->upgrade_gate.async_wait(tuple);
        auto [aec] = co_await c->ws.async_accept(req, tuple);
        if (!aec) {
          update([&](Seen& s) { s.open[index] = true; });
          co_await c->gate.async_wait(tuple);  // a stalled connection waits here
          for (;;) {
            beast::flat_buffer frame;
            // Reads a whole message; text and binary are both recorded as strings in arrival
            // order.
            auto [ec, n] = co_await c->ws.async_read(frame, tuple);
            if (ec) break;
            update([&](Seen& s) { s.received[index].push_back(beast::buffers_to_string(frame.data())); });
          }
        }
      }
    }
    update([&](Seen& s) { s.ended[index] = true; });
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Conn>> conns_;  // server thread only
  bool stall_ = false;                        // server thread only
  bool hold_upgrades_ = false;                // server thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  std::thread thread_;
};

// identity_ is declared before server_ because the server is built from it; state_ comes last, so
// it is destroyed first.
class WsProxyTest : public ::testing::Test {
 protected:
  WsProxyTest() : identity_(trust::testing::make_identity(trust::testing::KeyKind::ecdsa_p256)), server_(identity_) {}

  void SetUp() override {
    // mkdtemp creates a fresh directory used as data_dir, so every test starts without certs.json.
    char tmpl[] = "/tmp/halvo-ws-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    work_.emplace(io_.get_executor());
    // Two runtime threads let commands and connection tasks run in parallel, with the strands
    // keeping each in order.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    logs_ = std::make_shared<LogCapture>();
    auto logger = frame::logger("halvo_client_lib::ws_proxy");
    // The sink is appended to the logger ws_proxy uses and popped in TearDown, so each test sees
    // only its own lines; debug level lets the debug lines through.
    logger->sinks().push_back(logs_);
    logger->set_level(spdlog::level::debug);
  }
  void TearDown() override {
    auto logger = frame::logger("halvo_client_lib::ws_proxy");
    logger->sinks().pop_back();
    // Ends whatever connection is left, then the runtime.
    call(ws_disconnect(state_)).wait();
    // Dropping the guard lets run return once idle; stop then ends it whatever remains.
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    fs::remove_all(dir_);
  }

  // Spawns a command the way the command registry does.
  std::future<json> call(asio::awaitable<json> command) {
    // All commands share the one strand from command_executor, so they take effect in the order
    // spawned; use_future carries a thrown CommandError into the future.
    return asio::co_spawn(state_.command_executor(io_.get_executor()), std::move(command), asio::use_future);
  }
  std::future<json> connect(const std::string& url) { return call(ws_connect(state_, events_, dir_, url)); }
  std::future<json> send(std::string text) { return call(ws_send(state_, std::move(text))); }

  // Returns the CommandError's text, or "<no error>" on success so a mismatch shows in the
  // assertion; any other exception propagates.
  static std::string error_of(std::future<json> f) {
    try {
      f.get();
    } catch (const frame::CommandError& e) {
      return e.what();
    }
    return "<no error>";
  }

  // Expected cert-tofu line for the passing statuses, which carry no message field.
  std::string tofu(const std::string& status) {
    return "cert-tofu " +
           json{{"fingerprint", trust::cert_fingerprint(identity_.der)}, {"host", server_.host()}, {"status", status}}
               .dump();
  }

  trust::testing::Identity identity_;
  WsTestServer server_;
  fs::path dir_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<LogCapture> logs_;
  RecordingSink events_;
  WsState state_;
};

// Events as RecordingSink renders them: the event name, a space, then the payload as JSON.
const std::string kConnecting = "ws-state \"connecting\"";
const std::string kOpen = "ws-state \"open\"";
const std::string kClosed = "ws-state \"closed\"";

// Send before connect finds no sender; the first connect stores the fingerprint under the host in
// certs.json, and the second, after a disconnect, reports "trusted". The server sees the URL's
// target and no User-Agent header.
TEST_F(WsProxyTest, FirstUseThenTrustedRelaysFramesBothWays) {
  EXPECT_EQ(error_of(send("early")), "WebSocket not connected");
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting, tofu("trusted_first_use"), kOpen}));
  std::ifstream certs(dir_ / "certs.json");
  EXPECT_EQ(json::parse(certs), (json{{server_.host(), trust::cert_fingerprint(identity_.der)}}));

  auto seen = server_.wait([](auto& s) { return s.accepted == 1 && !s.targets[0].empty(); });
  EXPECT_EQ(seen.targets[0], "/api/v1/ws?v=1");
  EXPECT_FALSE(seen.user_agent[0]);

  ASSERT_EQ(send(R"({"type":"ping"})").get(), nullptr);
  seen = server_.wait([](auto& s) { return !s.received[0].empty(); });
  EXPECT_EQ(seen.received[0], (std::vector<std::string>{R"({"type":"ping"})"}));

  // The binary frame yields no ws-message, so only the text one is awaited.
  server_.send(0, "bytes", true);
  server_.send(0, R"({"type":"pong"})");
  ASSERT_TRUE(events_.wait_for(R"(ws-message "{\"type\":\"pong\"}")"));

  ASSERT_EQ(call(ws_disconnect(state_)).get(), nullptr);
  ASSERT_TRUE(events_.wait_for(kClosed));
  EXPECT_EQ(error_of(send("late")), "WebSocket not connected");

  events_.clear();
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting, tofu("trusted"), kOpen}));

  auto lines = logs_->lines();
  // Yields lines.size() for a missing line, so the loop checks both presence and order.
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const std::string first[] = {
      "info [ws_proxy] connecting to " + server_.url(),
      "debug [ws_proxy] WebSocket handshake complete",
      "info [ws_proxy] TOFU check passed for " + server_.host() + ": trusted_first_use",
      "info [ws_proxy] connected to " + server_.host(),
      "debug [ws_proxy] write task ended, aborting read task",
      "info [ws_proxy] connection closed",
  };
  // Starts at 1 so each expected line is compared with the one before it.
  for (size_t i = 1; i < std::size(first); ++i) {
    EXPECT_LT(at(first[i - 1]), at(first[i])) << first[i];
    EXPECT_LT(at(first[i]), static_cast<long>(lines.size())) << first[i];
  }
}

TEST_F(WsProxyTest, CommandsTakeEffectInCallOrder) {
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  std::vector<std::future<json>> sent;
  std::vector<std::string> expected;
  // 200 sends stay below the queue's 256 entries, so none is refused and all arrive in call order.
  for (int i = 0; i < 200; ++i) {
    expected.push_back("frame " + std::to_string(i));
    sent.push_back(send(expected.back()));
  }
  for (auto& f : sent) EXPECT_EQ(f.get(), nullptr);
  auto seen = server_.wait([](auto& s) { return s.received[0].size() >= 200; });
  EXPECT_EQ(seen.received[0], expected);

  // A disconnect called right before a connect never takes the new connection.
  auto gone = call(ws_disconnect(state_));
  auto again = connect(server_.url());
  gone.get();
  ASSERT_EQ(again.get(), nullptr);
  ASSERT_EQ(send("on the new connection").get(), nullptr);
  seen = server_.wait([](auto& s) { return s.accepted == 2 && !s.received[1].empty(); });
  EXPECT_EQ(seen.received[1], (std::vector<std::string>{"on the new connection"}));
}

// The 24 MiB frame keeps the writer blocked while the server reads nothing; the 256 sends that
// follow fill the queue exactly, and the next is refused.
TEST_F(WsProxyTest, FullQueueRefusesAndDisconnectDrainsWhatWasQueued) {
  server_.stall_new_connections(true);
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  // A frame larger than the socket buffers keeps the writer busy while the
  // server reads nothing.
  const std::string big(24 << 20, 'x');
  ASSERT_EQ(send(big).get(), nullptr);
  // Bytes waiting at the server show the writer has taken the big frame off the queue, so all 256
  // entries are free.
  server_.wait([](auto& s) { return !s.pending_bytes.empty() && s.pending_bytes[0] > 0; });
  std::vector<std::string> queued;
  for (int i = 0; i < 256; ++i) {
    queued.push_back(std::to_string(i));
    ASSERT_EQ(send(queued.back()).get(), nullptr) << i;
  }
  EXPECT_EQ(error_of(send("one too many")), "ws send failed: no available capacity");

  // Dropping the sender queues the end marker behind the 256 messages, so once the server reads,
  // the writer delivers all 257 before ending.
  ASSERT_EQ(call(ws_disconnect(state_)).get(), nullptr);
  EXPECT_EQ(error_of(send("after")), "WebSocket not connected");
  server_.start_reading(0);
  auto seen = server_.wait([](auto& s) { return s.received[0].size() >= 257; });
  ASSERT_EQ(seen.received[0].size(), 257u);
  EXPECT_EQ(seen.received[0][0].size(), big.size());
  EXPECT_EQ(std::vector<std::string>(seen.received[0].begin() + 1, seen.received[0].end()), queued);
  ASSERT_TRUE(events_.wait_for(kClosed));
  EXPECT_EQ(events_.events().back(), kClosed);
}

// The reader ends on the server's Close and the supervisor closes the queue while the sender is
// still installed, hence "channel closed" rather than "not connected"; the logged reason is empty,
// leaving a trailing space after 1000.
TEST_F(WsProxyTest, ServerCloseEndsTheConnectionAndSendsFindTheChannelClosed) {
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  server_.close(0);
  ASSERT_TRUE(events_.wait_for(kClosed));
  EXPECT_EQ(error_of(send("x")), "ws send failed: channel closed");
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting, tofu("trusted_first_use"), kOpen, kClosed}));
  auto lines = logs_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "debug [ws_proxy] server sent Close frame: 1000 "), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "debug [ws_proxy] read task ended, aborting write task"),
            lines.end());
}

TEST_F(WsProxyTest, ReadErrorIsReportedOnceThenClosed) {
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  server_.drop(0);
  ASSERT_TRUE(events_.wait_for(kClosed));
  auto events = events_.events();
  // connecting, cert-tofu, open, then one ws-error and closed.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events[3].starts_with("ws-error \"")) << events[3];
  EXPECT_EQ(events[4], kClosed);
}

// The old connection stays alive while its writer drains, but being superseded it emits no
// ws-message or closed event.
TEST_F(WsProxyTest, SupersededConnectionDrainsButReportsNothing) {
  server_.stall_new_connections(true);
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  const std::string big(24 << 20, 'y');
  ASSERT_EQ(send(big).get(), nullptr);
  ASSERT_EQ(send("queued on the old connection").get(), nullptr);
  // Unstalled before the second connect so only connection 0 holds back its reads.
  server_.stall_new_connections(false);
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  // The old connection is still alive (its writer drains): what it reads now
  // must not reach the pages.
  server_.send(0, "late frame of the old connection");
  server_.start_reading(0);
  auto seen = server_.wait([](auto& s) { return s.ended.size() == 2 && s.ended[0]; });
  ASSERT_TRUE(seen.ended[0]);
  EXPECT_EQ(seen.received[0].size(), 2u);
  EXPECT_EQ(seen.received[0][1], "queued on the old connection");
  ASSERT_EQ(send("new").get(), nullptr);
  server_.wait([](auto& s) { return !s.received[1].empty(); });
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting, tofu("trusted_first_use"), kOpen, kConnecting,
                                                        tofu("trusted"), kOpen}));
  auto lines = logs_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "debug [ws_proxy] dropping existing connection"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "debug [ws_proxy] connection superseded by new ws_connect, skipping closed event"),
            lines.end());
}

// Each refused URL still marks the open connection superseded and drops its sender before the
// scheme check, so connection 0 ends silently; the check is case-sensitive and "wss:/" is shorter
// than 6 characters.
TEST_F(WsProxyTest, NonWssUrlsAreRefusedButStillSupersede) {
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  for (const std::string url : {"ws://127.0.0.1/api/v1/ws", "WSS://127.0.0.1/api/v1/ws", "wss:/"}) {
    EXPECT_EQ(error_of(connect(url)), "Only wss:// connections are permitted") << url;
  }
  server_.wait([](auto& s) { return s.ended.size() == 1 && s.ended[0]; });
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting, tofu("trusted_first_use"), kOpen}));
  EXPECT_EQ(error_of(send("x")), "WebSocket not connected");
  auto lines = logs_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "warning [ws_proxy] rejected non-wss URL: ws://127.0.0.1/api/v1/ws"),
            lines.end());
}

TEST_F(WsProxyTest, ChangedCertificateIsRefusedBeforeAnyFrame) {
  const std::string stored =
      trust::cert_fingerprint(trust::testing::make_identity(trust::testing::KeyKind::ecdsa_p256).der);
  // Seeds the store with the fingerprint of a different, freshly made identity under this host, so
  // the presented certificate mismatches.
  std::ofstream(dir_ / "certs.json") << json{{server_.host(), stored}}.dump();
  const std::string presented = trust::cert_fingerprint(identity_.der);
  const std::string message = "Certificate fingerprint changed for " + server_.host() + ".\nStored:  " + stored +
                              "\nCurrent: " + presented +
                              "\nThis may indicate a man-in-the-middle attack or a server certificate rotation."
                              "\nUse accept_cert_fingerprint to trust the new certificate.";
  EXPECT_EQ(error_of(connect(server_.url())), message);
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting, "cert-tofu " + json{{"fingerprint", presented},
                                                                                         {"host", server_.host()},
                                                                                         {"message", message},
                                                                                         {"status", "mismatch"}}
                                                                                        .dump()}));
  auto seen = server_.wait([](auto& s) { return s.ended.size() == 1 && s.ended[0]; });
  // The upgrade completes before the verdict is acted on, yet no frame reaches the server.
  EXPECT_TRUE(seen.received[0].empty());
  EXPECT_EQ(error_of(send("x")), "WebSocket not connected");
  auto lines = logs_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "warning [ws_proxy] TOFU check FAILED for " + server_.host() +
                          " \u2014 certificate fingerprint mismatch"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "debug [ws_proxy] TOFU detail: " + message), lines.end());
}

TEST_F(WsProxyTest, FailedConnectionIsReported) {
  // Binding and then closing the acceptor leaves a port nothing listens on, so the TCP connect
  // fails.
  tcp::acceptor closed_port(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = closed_port.local_endpoint().port();
  closed_port.close();
  const std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/api/v1/ws";
  auto error = error_of(connect(url));
  EXPECT_TRUE(error.starts_with("ws connect failed: ")) << error;
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting}));
  auto lines = logs_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "error [ws_proxy] connect failed to " + url + ": " +
                          error.substr(std::string("ws connect failed: ").size())),
            lines.end());
}

TEST_F(WsProxyTest, HandshakeThatNeverCompletesTimesOut) {
  tcp::acceptor silent(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket held(io_);
  // Accepts TCP but never answers TLS, so only the 10 s connect limit ends the attempt.
  silent.async_accept(held, [](boost::system::error_code) {});
  const std::string url = "wss://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/api/v1/ws";
  EXPECT_EQ(error_of(connect(url)), "ws connect timed out after 10s");
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting}));
  auto lines = logs_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error [ws_proxy] connect timed out after 10s to " + url),
            lines.end());
}

// The first attempt is held at its upgrade while a second connect completes; once released it
// finds its flag set and fails without taking over.
TEST_F(WsProxyTest, ConnectSupersededWhileConnectingNeverTakesOver) {
  server_.hold_upgrades(true);
  auto slow = connect(server_.url());
  server_.wait([](auto& s) { return s.targets.size() == 1 && !s.targets[0].empty(); });
  server_.hold_upgrades(false);
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  // The first attempt's upgrade completes only now, after the newer one.
  server_.release_upgrade(0);
  EXPECT_EQ(error_of(std::move(slow)), "ws connect superseded by a newer ws_connect");
  ASSERT_EQ(send("to the newer connection").get(), nullptr);
  auto seen = server_.wait([](auto& s) { return s.received.size() == 2 && !s.received[1].empty(); });
  EXPECT_EQ(seen.received[1], (std::vector<std::string>{"to the newer connection"}));
  EXPECT_TRUE(seen.received[0].empty());
  // The stale attempt announced nothing after its connecting.
  EXPECT_EQ(events_.events(), (std::vector<std::string>{kConnecting, kConnecting, tofu("trusted"), kOpen}));
}

// The server's Close goes unanswered and its reads are stalled, so only the close limit ends the
// connection, after which sends find the channel closed.
TEST_F(WsProxyTest, CloseHandshakeTheServerNeverFinishesEndsWithinItsLimit) {
  server_.stall_new_connections(true);
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  server_.close_and_stall(0);
  EXPECT_TRUE(events_.wait_for(kClosed)) << ::testing::PrintToString(events_.events())
                                         << ::testing::PrintToString(logs_->lines());
  EXPECT_EQ(error_of(send("x")), "ws send failed: channel closed");
}

TEST_F(WsProxyTest, MessageOverTheSizeLimitIsReportedByItsCause) {
  ASSERT_EQ(connect(server_.url()).get(), nullptr);
  // The reader refuses only a size strictly above 16 << 20 = 16777216 bytes, so this message is
  // relayed.
  server_.send(0, std::string(16 << 20, 'a'));  // at the limit: relayed
  const std::string at_limit = "ws-message \"" + std::string(16 << 20, 'a') + "\"";
  ASSERT_TRUE(events_.wait_for(at_limit));
  server_.send(0, std::string(20 << 20, 'b'));
  ASSERT_TRUE(events_.wait_for(kClosed)) << events_.events().size();
  auto events = events_.events();
  // connecting, cert-tofu, open, the relayed message, the ws-error, then closed.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[4], "ws-error \"a message from the server is larger than the limit of 16777216 bytes\"");
  EXPECT_EQ(events[5], kClosed);
}

TEST_F(WsProxyTest, UrlWithUserInformationIsRefusedAndNothingIsRecorded) {
  const std::string url = "wss://user:pw@" + server_.host() + "/api/v1/ws";
  EXPECT_EQ(error_of(connect(url)),
            "ws connect failed: invalid URL: user information (a name or password before \"@\") is not allowed");
  // The explicit length 8 keeps the embedded NUL in the string.
  EXPECT_EQ(error_of(connect("wss://" + server_.host() + std::string("/api\0/ws", 8))),
            "ws connect failed: invalid URL: it contains control characters");
  // parse_url fails before "connecting" is emitted, so no event, no trust store write and no
  // connection.
  EXPECT_TRUE(events_.events().empty());
  EXPECT_FALSE(fs::exists(dir_ / "certs.json"));
  // An always-true condition returns the current snapshot at once.
  EXPECT_EQ(server_.wait([](auto&) { return true; }).accepted, 0u);
}

}  // namespace
}  // namespace halvo::ws_proxy
