/*
 * A TlsConnection owns one attempt's TLS context, resolver and stream. connect drives it through
 * resolution, address filtering, TCP, the TLS handshake and the trust verdict, reporting each
 * step's failure as a ConnectResult. On the chat-server path the connection and the context's
 * verifier share a captured slot, so the fingerprint seen in the handshake can be checked against
 * the trust store afterwards.
 */
#include "net/connect.h"

#include "frame/command_error.h"
#include "net/address.h"
#include "trust/tls_context.h"
#include "trust/trust_store.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <system_error>
#include <vector>

namespace halvo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

TlsConnection::TlsConnection(const asio::any_io_executor& ex, bool server_trust)
    : server_trust_(server_trust), resolver_(ex) {
  // The verifier gets the same slot that trust_verdict reads once the handshake is done.
  if (server_trust) {
    captured_ = std::make_shared<trust::CapturedSlot>();
    context_ = std::make_shared<asio::ssl::context>(
        trust::make_client_context(std::make_shared<trust::TofuVerifier>(captured_)));
  } else {
    context_ = std::make_shared<asio::ssl::context>(trust::make_system_ca_client_context());
  }
  stream_ = std::make_unique<TlsStream>(ex, *context_);
}

void TlsConnection::close() {
  resolver_.cancel();
  if (stream_) beast::get_lowest_layer(*stream_).close();
}

namespace {

ConnectResult failure(Verdict verdict, std::string message) {
  ConnectResult out;
  out.verdict = verdict;
  out.message = std::move(message);
  return out;
}

// The trust path's verdict on the presented certificate.
ConnectResult trust_verdict(TlsConnection& connection, const Url& url, const std::filesystem::path& data_dir) {
  ConnectResult out;
  // The key is set first so that every result of this path, failed ones too, carries it.
  out.trust_key = url.authority;
  std::optional<std::string> fingerprint;
  try {
    fingerprint = connection.captured()->read();
  } catch (const std::system_error& e) {
    out.verdict = Verdict::fingerprint_unreadable;
    out.message = std::string("failed to read captured fingerprint: ") + e.what();
    return out;
  }
  // A null or empty fingerprint means nothing was captured, so no trust decision is attempted.
  if (!fingerprint || fingerprint->empty()) {
    out.verdict = Verdict::fingerprint_unreadable;
    out.message = "TLS handshake completed but no certificate fingerprint was captured";
    return out;
  }
  out.fingerprint = *fingerprint;
  try {
    auto tofu = trust::tofu_verdict(data_dir, out.trust_key, out.fingerprint);
    switch (tofu.verdict) {
      case trust::TofuVerdict::trusted:
        out.verdict = Verdict::trusted;
        break;
      case trust::TofuVerdict::trusted_first_use:
        out.verdict = Verdict::trusted_first_use;
        break;
      case trust::TofuVerdict::mismatch:
        out.verdict = Verdict::mismatch;
        out.message = std::move(tofu.message);
        break;
    }
  } catch (const std::exception& e) {
    out.verdict = Verdict::trust_store_failed;
    out.message = e.what();
  }
  return out;
}

}  // namespace

asio::awaitable<ConnectResult> connect(TlsConnection& connection, const Url& url, const std::filesystem::path& data_dir,
                                       Deadline deadline, std::string limit_text) {
  // as_tuple turns each step's error into a returned value, so failures are handled here rather
  // than thrown.
  auto step = asio::as_tuple(asio::use_awaitable);
  const std::string timed_out = "connect timed out after " + limit_text;
  auto& tcp_layer = beast::get_lowest_layer(connection.stream());

  // Name resolution has no deadline of its own: a timer cancels it.
  auto resolve_timed_out = std::make_shared<bool>(false);
  // The flag is shared with the timer handler so it stays valid however late the handler runs; a
  // cancelled timer passes an error and sets nothing.
  asio::steady_timer resolve_timer(co_await asio::this_coro::executor, deadline);
  resolve_timer.async_wait([resolve_timed_out, &connection](error_code ec) {
    if (ec) return;
    *resolve_timed_out = true;
    connection.resolver().cancel();
  });
  auto [rec, resolved] = co_await connection.resolver().async_resolve(url.host, url.port, step);
  resolve_timer.cancel();
  // The time-out is checked before rec, because cancelling the resolver also makes rec an error,
  // which would otherwise be reported as a resolution failure.
  if (*resolve_timed_out) co_return failure(Verdict::timed_out, timed_out);
  if (rec) co_return failure(Verdict::failed, "could not resolve " + url.host + ": " + rec.message());

  std::vector<tcp::endpoint> endpoints;
  std::string refused;
  const bool loopback_is_public = loopback_counts_as_public();
  for (const auto& entry : resolved) {
    const auto address = entry.endpoint().address();
    if (!connection.server_trust()) {
      if (auto kind = non_public_kind(address, loopback_is_public)) {
        if (!refused.empty()) refused += ", ";
        refused += address.to_string() + " (" + *kind + ")";
        continue;
      }
    }
    endpoints.push_back(entry.endpoint());
  }
  // No endpoint left means every address was refused, or none came back, which the message names
  // as "no address".
  if (endpoints.empty()) {
    co_return failure(Verdict::failed, "refused to connect to " + url.host +
                                           ": only public addresses are reached for other hosts than the "
                                           "chat server, and it resolves to " +
                                           (refused.empty() ? std::string("no address") : refused));
  }

  // One expiry covers both the TCP connect and the handshake, each failing with beast's timeout
  // error once the deadline passes.
  tcp_layer.expires_at(deadline);
  auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, step);
  if (cec == beast::error::timeout) co_return failure(Verdict::timed_out, timed_out);
  if (cec) co_return failure(Verdict::failed, "could not connect to " + url.authority + ": " + cec.message());

  SSL* ssl = connection.stream().native_handle();
  if (!trust::prepare_client_connection(ssl, url.host)) {
    co_return failure(Verdict::failed, "invalid server name " + url.host);
  }
  auto [hec] = co_await connection.stream().async_handshake(asio::ssl::stream_base::client, step);
  if (hec == beast::error::timeout) co_return failure(Verdict::timed_out, timed_out);
  if (hec) {
    co_return failure(Verdict::failed,
                      "TLS handshake with " + url.authority + " failed: " + trust::handshake_error_text(hec, ssl));
  }
  // The expiry is lifted so the stream's later use is not cut off by this deadline.
  tcp_layer.expires_never();

  // On this path the system-authority check ran inside the handshake, so reaching here means the
  // certificate was verified.
  if (!connection.server_trust()) {
    ConnectResult out;
    out.verdict = Verdict::verified;
    co_return out;
  }
  co_return trust_verdict(connection, url, data_dir);
}

}  // namespace halvo::net
