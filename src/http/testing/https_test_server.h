#pragma once
// An HTTPS server on loopback for the native tests of the host's HTTP and
// uploads: it answers each request through a handler and counts the TLS
// connections it accepted and ended.
#include "trust/testing/test_certs.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvo::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using trust::testing::Identity;

constexpr auto kServerPatience = std::chrono::seconds(30);  // guards against hanging only

using ServerRequest = bhttp::request<bhttp::string_body>;
using ServerResponse = bhttp::response<bhttp::string_body>;
// Answers a request; nothing means the server holds the request unanswered.
using Handler = std::function<std::optional<ServerResponse>(const ServerRequest&)>;

inline ServerResponse respond(unsigned status, std::string body = {},
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  ServerResponse res{static_cast<bhttp::status>(status), 11};
  for (auto& [n, v] : headers) res.insert(n, v);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

struct ServerOptions {
  // Serve further requests on a connection, as long as the answer allows.
  bool keep_alive = false;
  // Close a kept connection after this long without a request.
  std::chrono::milliseconds idle_close{5000};
  // Close at once after each answer, although it said keep-alive.
  bool close_after_answer = false;
};

// An HTTPS server on loopback presenting `identity`. `accepted` counts TLS
// connections, so a test sees whether one was reused.
class HttpsTestServer {
 public:
  HttpsTestServer(const Identity& identity, Handler handler, ServerOptions options = {})
      : tls_(trust::testing::make_server_context(identity)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        handler_(std::move(handler)),
        options_(options) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpsTestServer() {
    io_.stop();
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port()) + path; }
  std::string key() const { return "localhost:" + std::to_string(port()); }

  struct Seen {
    std::size_t accepted = 0;
    std::size_t ended = 0;
    std::vector<ServerRequest> requests;
    std::size_t unparsed_bytes = 0;  // bytes of connections that sent no whole request
  };
  Seen wait(const std::function<bool(const Seen&)>& ready) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kServerPatience, [&] { return ready(seen_); });
    return seen_;
  }

 private:
  void update(const std::function<void(Seen&)>& f) {
    std::lock_guard lock(mutex_);
    f(seen_);
    changed_.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      update([](Seen& s) { ++s.accepted; });
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto tuple = asio::as_tuple(asio::use_awaitable);
    asio::ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls_);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple);
    beast::flat_buffer buffer;
    for (bool first = true; !hec; first = false) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(64 << 20);
      if (!first) beast::get_lowest_layer(stream).expires_after(options_.idle_close);
      auto [rec, n] = co_await bhttp::async_read(stream, buffer, parser, tuple);
      beast::get_lowest_layer(stream).expires_never();
      if (rec) {
        if (first) update([&](Seen& s) { s.unparsed_bytes += buffer.size(); });
        break;
      }
      ServerRequest req = parser.release();
      update([&](Seen& s) { s.requests.push_back(req); });
      auto res = handler_(req);
      if (!res) {
        asio::steady_timer hold(io_, asio::steady_timer::time_point::max());
        co_await hold.async_wait(tuple);
        break;
      }
      res->keep_alive(options_.keep_alive && req.keep_alive());
      co_await bhttp::async_write(stream, *res, tuple);
      if (options_.close_after_answer) {
        beast::get_lowest_layer(stream).close();
        break;
      }
      if (!res->keep_alive()) {
        co_await stream.async_shutdown(tuple);
        break;
      }
    }
    update([](Seen& s) { ++s.ended; });
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  Handler handler_;
  ServerOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  std::thread thread_;
};

}  // namespace halvo::http::testing
