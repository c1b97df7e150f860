/*
 * Carries one HTTPS request over a kept or a new TLS connection and reads its answer, either whole
 * into JSON with a base64 body, or streamed to the page as the page grants credit. run_exchange
 * takes a pooled connection when the request trusts the chat server, chooses that connection's
 * strand or a new one, and spawns exchange_on_strand there. That coroutine ties the ticket's
 * cancel and wake callbacks to an Exchange, opens a connection if none was pooled, and calls
 * attempt. attempt writes the request, reads up to the final head, then streams or reads the rest,
 * and give_back returns a cleanly finished connection to the pool. A StaleConnection failure gets
 * one more attempt on a new connection, unless the body came in pieces.
 */
#include "http/exchange.h"

#include "base/base64.h"
#include "frame/command_error.h"
#include "http/pool.h"
#include "http/ticket.h"
#include "net/connect.h"
#include "trust/trust_store.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <vector>

namespace halvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using frame::CommandError;
using nlohmann::json;

namespace {

// Cap on a response head's size, set on every parser, so a head that never ends fails the read
// instead of growing the buffer.
constexpr std::size_t kResponseHeaderLimit = 256 * 1024;
// Largest slice of one write. write_message limits the serializer to it and write_in_pieces cuts
// each piece to it, so each arm() before a write covers at most 64 KiB.
constexpr std::size_t kWriteSlice = 64 * 1024;

// A failure on a reused connection before any byte of the answer: the
// server may have closed it while it sat idle, so the request may go again.
struct StaleConnection : CommandError {
  using CommandError::CommandError;
};

// The objects of one request; they live on one strand. Aborting closes the
// connection, which ends whatever operation is pending.
struct Exchange {
  // The wake timer runs on the request's executor, so a cancel posted to that executor is ordered
  // with the wait it ends.
  Exchange(const asio::any_io_executor& ex, FetchLimits limits) : executor(ex), limits(limits), wake_timer(ex) {}

  // Only the first reason is kept; later calls return at once. Cancelling the wake timer ends
  // wait_for_page, and closing the connection ends any pending read or write. The step that
  // resumes then throws this reason through check.
  void abort(std::string reason) {
    if (aborted) return;
    aborted = std::move(reason);
    wake_timer.cancel();
    if (connection) connection->close();
  }
  // After each step: a cancel or time-out overrides the step's own error.
  void check() const {
    if (aborted) throw CommandError(*aborted);
  }
  net::TlsStream& stream() { return connection->stream(); }
  // Each step that moves bytes has the idle limit to move some.
  void arm() { beast::get_lowest_layer(stream()).expires_after(limits.idle); }
  // With an idle limit of 300ms this reads "no data moved for 300ms", the text the tests expect
  // after "timed out: ".
  std::string idle_text() const { return "no data moved for " + duration_text(limits.idle); }
  // The error of an I/O step, by its cause.
  [[noreturn]] void fail(const std::string& what, const error_code& ec, bool before_answer) const {
    // Beast's timeout error comes from the expiry set by arm(), so it is reported as an idle
    // time-out rather than by the error's own message.
    std::string text =
        ec == beast::error::timeout ? what + " timed out: " + idle_text() : what + " failed: " + ec.message();
    // Only a reused connection that failed before any byte of the answer becomes StaleConnection;
    // exchange_on_strand catches that type to try again on a new connection.
    if (reused && before_answer) throw StaleConnection(text);
    throw CommandError(text);
  }

  asio::any_io_executor executor;
  FetchLimits limits;
  // Owned here while the request runs; give_back moves it into the pool, and a retry resets it
  // before opening another.
  std::unique_ptr<net::TlsConnection> connection;
  std::string fingerprint;  // the certificate this connection was trusted with
  // Set for a pooled connection and cleared by open_connection; fail can throw StaleConnection
  // only while it is set.
  bool reused = false;
  asio::steady_timer wake_timer;  // waits for the page: credit or a body piece
  // The first abort reason. Once set, check throws it and give_back keeps the connection out of
  // the pool.
  std::optional<std::string> aborted;
};

template <class Fields>
json head_of(const bhttp::response_header<Fields>& response) {
  json headers = json::array();
  for (const auto& field : response) {
    headers.push_back(json::array({latin1_to_utf8(field.name_string()), latin1_to_utf8(field.value())}));
  }
  return json{{"status", response.result_int()},
              {"statusText", latin1_to_utf8(response.reason())},
              {"headers", std::move(headers)}};
}

// Until the page grants credit or sends a piece, within the idle limit.
asio::awaitable<void> wait_for_page(Exchange& x) {
  // Each call waits up to a full idle period; on_wake cancels the timer early so the caller's loop
  // looks at the ticket again.
  x.wake_timer.expires_after(x.limits.idle);
  auto [ec] = co_await x.wake_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // No error means the timer ran out rather than being cancelled: the page neither granted credit
  // nor sent a piece in time, so the whole request is aborted. A cancel gives operation_aborted
  // and leaves the decision to check and the caller's loop.
  if (!ec) x.abort("the page took nothing for " + duration_text(x.limits.idle));
  x.check();
}

// Method, target, host and the page's headers of an outgoing request.
template <typename Message>
void fill_head(Message& message, const Request& request, const net::Url& url) {
  message.method_string(request.method);
  message.target(url.target);
  // Always HTTP/1.1, under which a connection stays open unless either side says otherwise, so
  // give_back can reuse it.
  message.version(11);
  message.set(bhttp::field::host, url.authority);
  // insert adds a field beside any of the same name rather than replacing it; Host is set before
  // the page's headers are added.
  for (const auto& [name, value] : request.headers) message.insert(name, value);
}

template <typename Serializer>
asio::awaitable<void> write_message(Exchange& x, Serializer& serializer, bool header_only, const std::string& where) {
  auto step = asio::as_tuple(asio::use_awaitable);
  serializer.limit(kWriteSlice);
  while (header_only ? !serializer.is_header_done() : !serializer.is_done()) {
    x.arm();
    auto [ec, n] = header_only ? co_await bhttp::async_write_header(x.stream(), serializer, step)
                               : co_await bhttp::async_write_some(x.stream(), serializer, step);
    x.check();
    if (ec) x.fail("sending the request to " + where, ec, true);
  }
}

// The head, then the body as the page hands it over by "fetch_send".
asio::awaitable<void> write_in_pieces(Exchange& x, const Request& request, const net::Url& url, FetchTicket& ticket) {
  // Set whenever this runs, since attempt calls it only when the request has a body length.
  const std::uint64_t length = *request.body_length;
  const std::string& where = url.authority;
  auto step = asio::as_tuple(asio::use_awaitable);
  bhttp::request<bhttp::empty_body> head;
  fill_head(head, request, url);
  // Content-Length comes from bodyLength, not from the pieces, so the head goes out before any
  // piece has arrived.
  head.content_length(length);
  bhttp::request_serializer<bhttp::empty_body> serializer{head};
  co_await write_message(x, serializer, true, where);

  std::uint64_t sent = 0;
  for (bool last = false; !last;) {
    std::optional<UploadPiece> piece;
    while (!(piece = ticket.take_piece())) co_await wait_for_page(x);
    // Compared against the bytes still allowed, so sent never exceeds length and length - sent
    // cannot wrap. With length 3, a first piece of 5 bytes gives 5 > 3 and fails before anything
    // of it is written.
    if (piece->data.size() > length - sent) {
      const std::string text = "the request body is longer than `bodyLength` (" + std::to_string(length) + " bytes)";
      // The piece's own answer carries the failure back to fetch_send, and the throw fails the
      // fetch call with the same text.
      piece->done(text);
      throw CommandError(text);
    }
    // async_write_some may write fewer bytes than asked; at advances by what was written until the
    // whole piece is out.
    for (std::size_t at = 0; at < piece->data.size();) {
      x.arm();
      const std::size_t size = std::min(kWriteSlice, piece->data.size() - at);
      auto [wec, written] = co_await x.stream().async_write_some(asio::buffer(piece->data.data() + at, size), step);
      x.check();
      if (wec) {
        // Thrown as CommandError, never StaleConnection: bytes already taken from the page cannot
        // be sent a second time.
        const std::string text = wec == beast::error::timeout
                                     ? "sending the request to " + where + " timed out: " + x.idle_text()
                                     : "sending the request to " + where + " failed: " + wec.message();
        piece->done(text);
        throw CommandError(text);
      }
      at += written;
    }
    sent += piece->data.size();
    last = piece->last;
    // The piece is answered only after every byte of it was written, so a fetch_send answer
    // without text means written.
    piece->done(std::nullopt);
  }
  // A last piece that leaves the count short fails the request: a bodyLength of 10 with one last
  // piece of 3 bytes gives "ended after 3 of 10 bytes".
  if (sent != length) {
    throw CommandError("the request body ended after " + std::to_string(sent) + " of " + std::to_string(length) +
                       " bytes");
  }
}

// Reads on until the head of the final answer (interim answers such as
// 103 Early Hints precede it) or, with `whole`, the whole message.
template <typename Parser>
asio::awaitable<void> read_answer(Exchange& x, beast::flat_buffer& buffer, std::optional<Parser>& parser,
                                  const Request& request, const std::string& where, bool whole,
                                  std::size_t body_limit) {
  auto step = asio::as_tuple(asio::use_awaitable);
  bool any_byte = false;
  for (;;) {
    // A fresh parser for each message, so an interim answer's head is discarded. The buffer
    // carries over, since it may already hold bytes of the next message.
    parser.emplace();
    // Zero means no limit; the streamed path passes it, and the page's credit bounds memory there
    // instead.
    if (body_limit) {
      parser->body_limit(body_limit);
    } else {
      parser->body_limit(boost::none);  // the page takes it piece by piece
    }
    parser->header_limit(kResponseHeaderLimit);
    // An answer to HEAD announces a length but carries no body; skip stops the parser from waiting
    // for one.
    if (request.method == "HEAD") parser->skip(true);
    while (whole ? !parser->is_done() : !parser->is_header_done()) {
      x.arm();
      auto [ec, n] = co_await bhttp::async_read_some(x.stream(), buffer, *parser, step);
      x.check();
      // Stays true once any byte was read or is buffered, so a later failure is not taken for a
      // stale connection.
      any_byte = any_byte || n > 0 || buffer.size() > 0;
      // A body that runs to the end of the connection ends there, even when
      // the server closes without a TLS close_notify.
      if (ec == asio::ssl::error::stream_truncated && parser->is_header_done() && parser->need_eof()) {
        ec = {};
        parser->put_eof(ec);
      }
      // An oversized body is reported with the limit, and never as stale or retried.
      if (ec == bhttp::error::body_limit) {
        throw CommandError("response body exceeds the limit of " + std::to_string(body_limit) + " bytes");
      }
      if (ec) x.fail("reading the response from " + where, ec, !any_byte);
    }
    const unsigned status = parser->get().result_int();
    // Statuses 100 to 199 other than 101 are interim: 103 loops to read the next head, while 101
    // and every status from 200 up end the loop.
    if (status >= 100 && status < 200 && status != 101) continue;
    break;
  }
}

// The connection may serve the next request: the answer was read to its
// end, it was meant to stay open and nothing more was sent on it.
template <typename Parser>
void give_back(Exchange& x, const Parser& parser, const beast::flat_buffer& buffer, const net::Url& url,
               bool server_trust) {
  // Pooled only for the chat server, and only when nothing aborted, the message was read to its
  // end, the server did not ask to close, no byte beyond it is buffered and pooling is on. In any
  // other case the connection stays in the Exchange.
  if (!server_trust || x.aborted || !parser.is_done() || !parser.keep_alive() || buffer.size() > 0 || pool_disabled()) {
    return;
  }
  // Clears the expiry set for this request, so it cannot fire while the connection waits in the
  // pool.
  beast::get_lowest_layer(x.stream()).expires_never();
  // Kept by authority together with the fingerprint it was trusted with; take_pooled asks the pool
  // with the store's current pin.
  pool_of(x.executor).put(url.authority, PooledConnection{std::move(x.connection), x.fingerprint});
}

// Answers the head, then sends the body on the page's channel as credit
// allows. A failure after the head goes on the channel.
asio::awaitable<void> stream_response(Exchange& x, beast::flat_buffer& buffer,
                                      std::optional<bhttp::response_parser<bhttp::buffer_body>>& parser,
                                      const Request& request, const net::Url& url, FetchTicket& ticket,
                                      const BodyStream& stream) {
  const std::string& where = url.authority;
  auto step = asio::as_tuple(asio::use_awaitable);
  // The head is answered at once, before any credit: the fetch call returns while the body still
  // waits for the page.
  stream.answer_head(head_of(parser->get().base()));

  // One spare byte in front holds the message type, so the type and the data go out as one span
  // without copying.
  std::vector<std::uint8_t> chunk(1 + kMaxPiece);
  try {
    while (!parser->is_done()) {
      while (!ticket.take_credit()) co_await wait_for_page(x);
      auto& body = parser->get().body();
      // The parser writes body bytes straight into the chunk after the type byte; body.size counts
      // down as the chunk fills.
      body.data = chunk.data() + 1;
      body.size = kMaxPiece;
      // Fill the piece, or take what came before the end.
      while (!parser->is_done() && parser->get().body().size > 0) {
        x.arm();
        auto [ec, read] = co_await bhttp::async_read_some(x.stream(), buffer, *parser, step);
        x.check();
        // need_buffer means the chunk is full, which is the normal way this loop ends mid-body.
        if (ec == bhttp::error::need_buffer) break;
        if (ec == asio::ssl::error::stream_truncated && parser->need_eof()) {
          ec = {};
          parser->put_eof(ec);
        }
        if (ec) x.fail("reading the response from " + where, ec, false);
      }
      // For example, 100,000 bytes read before the end leave body.size at 162,144, so got is
      // 100,000.
      const std::size_t got = kMaxPiece - parser->get().body().size;
      // A round that put no body bytes into the chunk, such as one that read only chunk framing or
      // the end, uses no credit: it is handed back and is_done is checked again.
      if (got == 0) {
        ticket.return_credit();
        continue;
      }
      chunk[0] = kFrameData;
      // false means the page is gone: the abort closes the connection, nothing more is sent, and
      // the call still ends without throwing.
      if (!stream.send(std::span<const std::uint8_t>(chunk.data(), 1 + got))) {
        x.abort("the page is gone");
        co_return;
      }
    }
  } catch (const std::exception& e) {
    const std::string text = e.what();
    std::vector<std::uint8_t> message(1 + text.size());
    message[0] = kFrameError;
    std::copy(text.begin(), text.end(), message.begin() + 1);
    stream.send(message);
    x.abort(text);
    co_return;
  }
  // Reached only when the whole body was read, so the connection goes back to the pool before the
  // end message is sent.
  give_back(x, *parser, buffer, url, request.server_trust);
  const std::uint8_t end[] = {kFrameEnd};
  stream.send(end);
}

// A new connection, trust-checked before its first byte.
asio::awaitable<void> open_connection(Exchange& x, const Request& request, const net::Url& url,
                                      const std::filesystem::path& data_dir, frame::EventSink* events) {
  // Cleared so that no failure on a new connection is taken for a stale one.
  x.reused = false;
  x.connection = std::make_unique<net::TlsConnection>(x.executor, request.server_trust);
  // One deadline covers both connecting and the TLS handshake.
  const auto deadline = std::chrono::steady_clock::now() + x.limits.connect;
  auto result = co_await net::connect(*x.connection, url, data_dir, deadline, duration_text(x.limits.connect));
  // A cancel during connecting wins over whatever net::connect returned.
  x.check();
  const std::string& key = url.authority;
  switch (result.verdict) {
    case net::Verdict::trusted:
    case net::Verdict::verified:
      break;
    // A host trusted for the first time is reported to every window, and the request goes on.
    case net::Verdict::trusted_first_use:
      events->emit_to_all("cert-tofu",
                          json{{"fingerprint", result.fingerprint}, {"host", key}, {"status", "trusted_first_use"}});
      break;
    // A changed certificate drops the host's kept connections, is reported, and fails the request
    // before any request byte is written.
    case net::Verdict::mismatch:
      pool_of(x.executor).drop_host(key);
      events->emit_to_all(
          "cert-tofu",
          json{
              {"fingerprint", result.fingerprint}, {"host", key}, {"message", result.message}, {"status", "mismatch"}});
      throw CommandError(result.message);
    // Each remaining verdict fails with net::connect's message and emits no event.
    case net::Verdict::trust_store_failed:
    case net::Verdict::fingerprint_unreadable:
    case net::Verdict::timed_out:
    case net::Verdict::failed:
      throw CommandError(result.message);
  }
  // Kept so that give_back can pool the connection together with the fingerprint it was trusted
  // with.
  x.fingerprint = result.fingerprint;
}

// One attempt on one connection.
asio::awaitable<json> attempt(Exchange& x, Request& request, const net::Url& url, FetchTicket& ticket,
                              const std::optional<BodyStream>& stream) {
  const std::string& where = url.authority;
  // With bodyLength the body comes from the page through the ticket; otherwise request.body holds
  // all of it.
  if (request.body_length) {
    co_await write_in_pieces(x, request, url, ticket);
  } else {
    bhttp::request<bhttp::string_body> message;
    fill_head(message, request, url);
    message.body() = request.body;  // kept in hand for a second attempt
    // Sets Content-Length from the body's size, in place of any the page gave; the tests send 999
    // and the server sees the real length.
    message.prepare_payload();
    bhttp::request_serializer<bhttp::string_body> serializer{message};
    co_await write_message(x, serializer, false, where);
  }

  beast::flat_buffer buffer;
  // Streamed: no body limit, since the page's credit bounds memory, and the call gives null once
  // the body is on the channel.
  if (stream) {
    std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
    co_await read_answer(x, buffer, parser, request, where, false, 0);
    co_await stream_response(x, buffer, parser, request, url, ticket, *stream);
    co_return nullptr;
  }
  std::optional<bhttp::response_parser<bhttp::string_body>> parser;
  // Read whole within max_response_body: with a limit of 1000, a 1000-byte body passes and a
  // 1001-byte body fails.
  co_await read_answer(x, buffer, parser, request, where, true, x.limits.max_response_body);
  json answer = head_of(parser->get().base());
  // Base64 because the body bytes need not be text.
  answer["bodyBase64"] = base::base64_encode(parser->get().body());
  give_back(x, *parser, buffer, url, request.server_trust);
  co_return answer;
}

}  // namespace

namespace {

// Only requests to the chat server use the pool. The pool is asked with the store's current pin
// for this authority, or with none when the lookup threw.
std::optional<PooledConnection> take_pooled(const Request& request, const net::Url& url,
                                            const std::filesystem::path& data_dir, const asio::any_io_executor& ex) {
  if (!request.server_trust || pool_disabled()) return std::nullopt;
  std::optional<std::string> pin;
  try {
    pin = trust::lookup_trusted_fingerprint(data_dir, url.authority);
  } catch (const std::exception&) {
    // An unreadable store trusts no kept connection.
  }
  return pool_of(ex).take(url.authority, pin);
}

asio::awaitable<json> exchange_on_strand(Request request, net::Url url, std::filesystem::path data_dir,
                                         frame::EventSink* events, std::shared_ptr<FetchTicket> ticket,
                                         FetchLimits limits, std::optional<BodyStream> stream,
                                         std::optional<PooledConnection> pooled) {
  auto ex = co_await asio::this_coro::executor;
  // A cancel that came before this coroutine ran is seen here, before any connection is made.
  if (ticket->cancelled()) throw CommandError(kRequestCancelled);
  // Shared, while the ticket's callbacks hold only weak pointers: a cancel or wake arriving after
  // the request ended finds nothing and does nothing.
  auto x = std::make_shared<Exchange>(ex, limits);
  std::weak_ptr<Exchange> weak = x;
  // The callbacks may run on any thread; posting to this coroutine's strand keeps abort and timer
  // cancels in order with the I/O.
  ticket->on_cancel([weak, ex] {
    asio::post(ex, [weak] {
      if (auto x = weak.lock()) x->abort(kRequestCancelled);
    });
  });
  ticket->on_wake([weak, ex] {
    asio::post(ex, [weak] {
      if (auto x = weak.lock()) x->wake_timer.cancel();
    });
  });

  // A pooled connection is used without a new trust check; reused marks it so that a stale failure
  // on it can be retried.
  if (pooled) {
    x->connection = std::move(pooled->connection);
    x->fingerprint = std::move(pooled->fingerprint);
    x->reused = true;
  } else {
    co_await open_connection(*x, request, url, data_dir, events);
  }
  // Only StaleConnection is caught; every other failure goes to the caller.
  try {
    co_return co_await attempt(*x, request, url, *ticket, stream);
  } catch (const StaleConnection&) {
    // A body given in pieces is gone with the first attempt.
    if (request.body_length) throw;
  }
  // The old connection is dropped and a new one is tried once. reused is now false, so a failure
  // on it is final.
  x->connection.reset();
  co_await open_connection(*x, request, url, data_dir, events);
  co_return co_await attempt(*x, request, url, *ticket, stream);
}

}  // namespace

asio::awaitable<json> run_exchange(Request request, net::Url url, std::filesystem::path data_dir,
                                   frame::EventSink* events, std::shared_ptr<FetchTicket> ticket, FetchLimits limits,
                                   std::optional<BodyStream> stream) {
  auto runtime = co_await asio::this_coro::executor;
  // Taken on the caller's executor before spawning, since the strand is chosen from the connection
  // it gives.
  auto pooled = take_pooled(request, url, data_dir, runtime);
  asio::any_io_executor strand = pooled ? pooled->connection->stream().get_executor() : asio::make_strand(runtime);
  // With use_awaitable, co_spawn gives the caller the spawned coroutine's result or rethrows its
  // failure.
  co_return co_await asio::co_spawn(strand,
                                    exchange_on_strand(std::move(request), std::move(url), std::move(data_dir), events,
                                                       std::move(ticket), limits, std::move(stream), std::move(pooled)),
                                    asio::use_awaitable);
}

}  // namespace halvo::http
