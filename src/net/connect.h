#pragma once
// The one road of every TLS connection the host opens: name resolution, TCP,
// TLS and the trust verdict, each within the caller's deadline.
//
// To the chat server (`server_trust`) the certificate is identified by its
// fingerprint against the trust store "certs.json" (recorded on first use,
// refused when it changed); the fingerprint replaces chain, name and date
// checks. To any other host the certificate is validated against the
// system's authorities, names included, and only public addresses are
// connected to: every resolved address is checked first, and only checked
// ones are tried.
#include "net/url.h"
#include "trust/verifier.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace halvo::net {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using Deadline = std::chrono::steady_clock::time_point;

enum class Verdict {
  trusted,                 // the chat server, its stored certificate
  trusted_first_use,       // the chat server, seen for the first time: recorded now
  verified,                // another host, validated by the system's authorities
  mismatch,                // the chat server presented another certificate than the stored one
  trust_store_failed,      // the trust store could not be read or written
  fingerprint_unreadable,  // the handshake ended without a fingerprint to check
  timed_out,               // the deadline passed
  failed,                  // resolution, address check, TCP or TLS failed
};

struct ConnectResult {
  Verdict verdict = Verdict::failed;
  std::string message;      // for every verdict but the three successful ones
  std::string fingerprint;  // the presented certificate's, on the trust path
  std::string trust_key;    // the trust-store key: the URL's authority
  bool ok() const {
    return verdict == Verdict::trusted || verdict == Verdict::trusted_first_use || verdict == Verdict::verified;
  }
};

// One connection's TLS context, resolver and stream. Use it from one strand.
class TlsConnection {
 public:
  TlsConnection(const boost::asio::any_io_executor& ex, bool server_trust);
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  TlsStream& stream() { return *stream_; }
  bool server_trust() const { return server_trust_; }
  // Ends whatever step is pending; the step then fails.
  void close();
  // The stream, to move into a WebSocket; the context stays shared.
  std::unique_ptr<TlsStream> release_stream() { return std::move(stream_); }
  std::shared_ptr<boost::asio::ssl::context> context() const { return context_; }
  const std::shared_ptr<trust::CapturedSlot>& captured() const { return captured_; }
  boost::asio::ip::tcp::resolver& resolver() { return resolver_; }

 private:
  bool server_trust_;
  std::shared_ptr<boost::asio::ssl::context> context_;
  std::shared_ptr<trust::CapturedSlot> captured_;  // the trust path's presented fingerprint
  boost::asio::ip::tcp::resolver resolver_;
  std::unique_ptr<TlsStream> stream_;
};

// Opens `url` on `connection` and gives the verdict. Nothing is sent on the
// stream before a successful verdict. `data_dir` holds "certs.json".
// `limit_text` names the limit in the time-out message ("connect timed out
// after {limit_text}").
boost::asio::awaitable<ConnectResult> connect(TlsConnection& connection, const Url& url,
                                              const std::filesystem::path& data_dir, Deadline deadline,
                                              std::string limit_text);

}  // namespace halvo::net
