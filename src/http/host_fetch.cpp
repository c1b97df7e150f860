#include "http/host_fetch.h"

#include "base/base64.h"
#include "frame/command_error.h"
#include "trust/tls_context.h"
#include "trust/trust_store.h"
#include "trust/verifier.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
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

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace halvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using frame::CommandError;
using nlohmann::json;

// The answer to one "fetch_send": given exactly once, with an error text or
// none; a piece dropped unanswered answers that the request has ended.
class PieceReply {
 public:
  explicit PieceReply(SendDone done) : done_(std::move(done)) {}
  PieceReply(PieceReply&& other) noexcept : done_(std::move(other.done_)) { other.done_ = nullptr; }
  PieceReply& operator=(PieceReply&& other) noexcept {
    if (this != &other) {
      (*this)("the request has ended");
      done_ = std::move(other.done_);
      other.done_ = nullptr;
    }
    return *this;
  }
  ~PieceReply() { (*this)("the request has ended"); }
  void operator()(std::optional<std::string> error) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(error));
  }

 private:
  SendDone done_;
};

struct UploadPiece {
  std::string data;
  bool last = false;
  PieceReply done;
};

// One request's cancellation, its response-body credit and the pieces of a
// request body the page sends: whoever cancels first wins, and the running
// request learns of it through its callback.
class FetchTicket {
 public:
  ~FetchTicket() {
    for (auto& piece : pieces_) piece.done("the request has ended");
  }
  void cancel() {
    std::function<void()> callback;
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      callback = std::move(on_cancel_);
      wake = wake_;
    }
    if (callback) callback();
    if (wake) wake();
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  // Runs `callback` on cancel, or at once when already cancelled.
  void on_cancel(std::function<void()> callback) {
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_) {
        on_cancel_ = std::move(callback);
        return;
      }
    }
    callback();
  }
  // Called whenever credit or a body piece arrives.
  void on_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

  void add_credit(std::size_t chunks) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      credit_ += chunks;
      wake = wake_;
    }
    if (wake) wake();
  }
  bool take_credit() {
    std::lock_guard lock(mutex_);
    if (credit_ == 0) return false;
    --credit_;
    return true;
  }
  void return_credit() {
    std::lock_guard lock(mutex_);
    ++credit_;
  }

  // False, leaving `done` uncalled, when too many pieces wait already.
  bool push_piece(std::string data, bool last, SendDone done) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (pieces_.size() >= kMaxPendingPieces) return false;
      pieces_.push_back(UploadPiece{std::move(data), last, PieceReply(std::move(done))});
      wake = wake_;
    }
    if (wake) wake();
    return true;
  }
  std::optional<UploadPiece> take_piece() {
    std::lock_guard lock(mutex_);
    if (pieces_.empty()) return std::nullopt;
    UploadPiece piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
  }

 private:
  static constexpr std::size_t kMaxPendingPieces = 4;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> on_cancel_;
  std::function<void()> wake_;
  std::size_t credit_ = 0;
  std::deque<UploadPiece> pieces_;
};

CancelRegistry::CancelRegistry() = default;
CancelRegistry::~CancelRegistry() = default;

std::shared_ptr<FetchTicket> CancelRegistry::open(const std::string& label, std::int64_t rid) {
  auto ticket = std::make_shared<FetchTicket>();
  std::lock_guard lock(mutex_);
  std::erase_if(tickets_, [](const auto& entry) { return entry.second.expired(); });
  tickets_[{label, rid}] = ticket;
  return ticket;
}

std::shared_ptr<FetchTicket> CancelRegistry::find(const std::string& label, std::int64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = tickets_.find({label, rid});
  return it == tickets_.end() ? nullptr : it->second.lock();
}

bool CancelRegistry::cancel(const std::string& label, std::int64_t rid) {
  std::shared_ptr<FetchTicket> ticket;
  {
    std::lock_guard lock(mutex_);
    auto it = tickets_.find({label, rid});
    if (it == tickets_.end()) return false;
    ticket = it->second.lock();
    tickets_.erase(it);
  }
  if (!ticket) return false;
  ticket->cancel();
  return true;
}

namespace {

constexpr std::size_t kResponseHeaderLimit = 256 * 1024;

// ---------------------------------------------------------------------------
// Text helpers

using base::base64_decode;
using base::base64_encode;

// Header bytes are Latin-1: each byte is one character of the page's text.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xc0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  return out;
}

// The page's header text back to bytes; nothing when a character is beyond
// U+00FF or the text is not UTF-8.
std::optional<std::string> utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += text[i];
    } else if ((b == 0xc2 || b == 0xc3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
      out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// ---------------------------------------------------------------------------
// The request as the page described it

struct Target {
  std::string host;  // without brackets: for resolution, server name and the name check
  std::string port = "443";
  std::string host_header;  // the authority without user information
  std::string target = "/";
  std::string trust_key;  // the trust-store key, derived as for the WebSocket URL
};

Target parse_url(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) throw CommandError("Only https:// URLs are permitted");
  const std::string_view rest = std::string_view(url).substr(kScheme.size());
  for (char c : rest) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) throw CommandError("invalid URL: it contains control characters");
  }
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.find(' ') != std::string_view::npos) throw CommandError("invalid authority in URL");

  Target out;
  out.host_header = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw CommandError("invalid IPv6 address in URL");
    out.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw CommandError("invalid authority in URL");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) throw CommandError("empty host in URL");
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535) {
      throw CommandError("invalid port number in URL");
    }
    out.port = std::to_string(value);
  }

  // Characters a request line cannot carry are sent percent-encoded, as a
  // browser does.
  std::string path = tail.empty() ? "/" : tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  out.target.clear();
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || c == '"' || c == '<' || c == '>') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.target += '%';
      out.target += kHex[b >> 4];
      out.target += kHex[b & 15];
    } else {
      out.target += c;
    }
  }
  out.trust_key = trust::host_from_ws_url("wss://" + std::string(rest));
  return out;
}

struct Request {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> content_type;   // set by the host (multipart)
  std::optional<std::uint64_t> body_length;  // the body comes in pieces by "fetch_send"
  bool server_trust = false;
};

const json& member(const json& object, std::string_view key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string required_string(const json& object, std::string_view key, std::string_view where = "") {
  const json& v = member(object, key);
  if (!v.is_string()) {
    throw CommandError("missing or invalid `" + std::string(where) + std::string(key) + "`: a string is required");
  }
  return v.get<std::string>();
}

std::string decode_base64_member(const json& object, std::string_view key, std::string_view where = "") {
  auto bytes = base64_decode(required_string(object, key, where));
  if (!bytes) throw CommandError("invalid base64 in `" + std::string(where) + std::string(key) + "`");
  return std::move(*bytes);
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw CommandError("could not make a multipart boundary");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A form field name or file name inside the quoted Content-Disposition
// parameters.
std::string quoted_form_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
};

void build_multipart(const json& parts, Request& out) {
  if (!parts.is_array()) throw CommandError("invalid `multipart`: a list of parts is required");
  std::vector<FormPart> form;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const json& p = parts[i];
    const std::string where = "multipart[" + std::to_string(i) + "].";
    if (!p.is_object()) throw CommandError("invalid `multipart[" + std::to_string(i) + "]`: an object is required");
    FormPart part;
    part.name = required_string(p, "name", where);
    if (p.contains("filename")) {
      part.filename = required_string(p, "filename", where);
      part.content_type = required_string(p, "contentType", where);
      if (part.content_type.empty()) part.content_type = "application/octet-stream";
      if (has_line_break_or_nul(part.content_type)) {
        throw CommandError("invalid `" + where + "contentType`: it contains a line break");
      }
      part.data = decode_base64_member(p, "dataBase64", where);
    } else {
      part.data = required_string(p, "value", where);
    }
    form.push_back(std::move(part));
  }

  std::string boundary;
  for (;;) {
    boundary = "----HalvoFormBoundary" + random_hex(16);
    bool clash = false;
    for (const auto& part : form) clash = clash || part.data.find(boundary) != std::string::npos;
    if (!clash) break;
  }
  std::string body;
  for (const auto& part : form) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + quoted_form_text(part.name) + "\"";
    if (part.filename) {
      body += "; filename=\"" + quoted_form_text(*part.filename) + "\"\r\n";
      body += "Content-Type: " + part.content_type + "\r\n";
    } else {
      body += "\r\n";
    }
    body += "\r\n";
    body += part.data;
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  out.body = std::move(body);
  out.content_type = "multipart/form-data; boundary=" + boundary;
}

Request parse_request(const json& request) {
  Request out;
  out.url = required_string(request, "url");
  out.method = required_string(request, "method");
  if (!is_token(out.method)) throw CommandError("invalid HTTP method: " + out.method);

  const json& trust = member(request, "serverTrust");
  if (!trust.is_null() && !trust.is_boolean()) throw CommandError("invalid `serverTrust`: a boolean is required");
  out.server_trust = trust.is_boolean() && trust.get<bool>();

  const json& body = member(request, "body");
  const json& body_base64 = member(request, "bodyBase64");
  const json& multipart = member(request, "multipart");
  const json& body_length = member(request, "bodyLength");
  if (!body.is_null() && !body.is_string()) throw CommandError("invalid `body`: a string or null is required");
  const int given =
      int(!body.is_null()) + int(!body_base64.is_null()) + int(!multipart.is_null()) + int(!body_length.is_null());
  if (given > 1) throw CommandError("only one of `body`, `bodyBase64`, `multipart` and `bodyLength` may be given");
  if (!body_length.is_null()) {
    if (!body_length.is_number_unsigned() &&
        !(body_length.is_number_integer() && body_length.get<std::int64_t>() >= 0)) {
      throw CommandError("invalid `bodyLength`: a byte count is required");
    }
    out.body_length = body_length.get<std::uint64_t>();
  }
  if (body.is_string()) {
    out.body = body.get<std::string>();
  } else if (!body_base64.is_null()) {
    out.body = decode_base64_member(request, "bodyBase64");
  } else if (!multipart.is_null()) {
    build_multipart(multipart, out);
  }

  const json& headers = member(request, "headers");
  if (!headers.is_null() && !headers.is_array())
    throw CommandError("invalid `headers`: a list of [name, value] pairs is required");
  if (headers.is_array()) {
    for (const auto& pair : headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        throw CommandError("invalid `headers`: a list of [name, value] pairs is required");
      }
      const std::string name = pair[0].get<std::string>();
      if (!is_token(name)) throw CommandError("invalid header name: " + name);
      auto value = utf8_to_latin1(pair[1].get<std::string>());
      if (!value || has_line_break_or_nul(*value)) throw CommandError("invalid value for header " + name);
      // The host frames the message itself.
      if (iequals(name, "host") || iequals(name, "content-length") || iequals(name, "transfer-encoding") ||
          iequals(name, "connection")) {
        continue;
      }
      if (out.content_type && iequals(name, "content-type")) continue;
      out.headers.emplace_back(name, trim_blanks(*value));
    }
  }
  return out;
}

std::optional<std::int64_t> rid_of(const json& args) {
  const json& rid = member(args, "rid");
  if (rid.is_number_unsigned()) {
    const auto v = rid.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (rid.is_number_integer()) return rid.get<std::int64_t>();
  return std::nullopt;
}

constexpr const char* kRidError = "missing or invalid `rid`: an integer is required";

// ---------------------------------------------------------------------------
// The exchange with the server

bool certificate_names_host(X509* certificate, const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  if (!ec) return X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
  return X509_check_host(certificate, host.data(), host.size(), 0, nullptr) == 1;
}

// The objects of one request; they live on one strand. Aborting closes the
// socket, which ends whatever operation is pending.
struct Exchange {
  Exchange(const asio::any_io_executor& ex, asio::ssl::context context)
      : tls(std::move(context)), resolver(ex), stream(ex, tls), connect_timer(ex), total_timer(ex), wake_timer(ex) {}

  void abort(std::string reason) {
    if (aborted) return;
    aborted = std::move(reason);
    resolver.cancel();
    wake_timer.cancel();
    error_code ignored;
    stream.lowest_layer().close(ignored);
  }
  // After each step: a cancel or time-out overrides the step's own error.
  void check() const {
    if (aborted) throw CommandError(*aborted);
  }

  asio::ssl::context tls;  // outlives the stream
  tcp::resolver resolver;
  asio::ssl::stream<tcp::socket> stream;
  asio::steady_timer connect_timer;
  asio::steady_timer total_timer;
  asio::steady_timer wake_timer;  // waits for the page: credit or a body piece
  std::optional<std::string> aborted;
  bool connected = false;
};

void arm(asio::steady_timer& timer, std::chrono::milliseconds after, const std::weak_ptr<Exchange>& weak,
         std::string reason, bool connect_phase) {
  timer.expires_after(after);
  timer.async_wait([weak, reason = std::move(reason), connect_phase](error_code ec) {
    if (ec) return;
    auto x = weak.lock();
    if (!x || (connect_phase && x->connected)) return;
    x->abort(reason);
  });
}

void check_server_trust(const Target& target, SSL* ssl, trust::CapturedSlot& captured,
                        const std::filesystem::path& data_dir, frame::EventSink& events) {
  std::optional<std::string> fingerprint;
  try {
    fingerprint = captured.read();
  } catch (const std::system_error& e) {
    throw CommandError(std::string("failed to read captured fingerprint: ") + e.what());
  }
  if (!fingerprint || fingerprint->empty()) {
    throw CommandError("TLS handshake completed but no certificate fingerprint was captured");
  }
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (!leaf || !certificate_names_host(leaf, target.host)) {
    throw CommandError("the server's certificate does not name " + target.host);
  }
  std::string status;
  try {
    status = trust::tofu_check(data_dir, target.trust_key, *fingerprint);
  } catch (const CommandError& e) {
    const std::string text = e.what();
    if (text.starts_with("Certificate fingerprint changed for ")) {
      events.emit_to_all(
          "cert-tofu",
          json{{"fingerprint", *fingerprint}, {"host", target.trust_key}, {"message", text}, {"status", "mismatch"}});
    }
    throw;
  }
  if (status == "trusted_first_use") {
    events.emit_to_all("cert-tofu",
                       json{{"fingerprint", *fingerprint}, {"host", target.trust_key}, {"status", status}});
  }
}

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

// Until the page grants credit or sends a piece (or the request is aborted).
asio::awaitable<void> wait_for_page(Exchange& x) {
  x.wake_timer.expires_at(asio::steady_timer::time_point::max());
  co_await x.wake_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  x.check();
}

// Method, target, host and the page's headers of an outgoing request.
template <typename Message>
void fill_head(Message& message, const Request& request, const Target& target) {
  message.method_string(request.method);
  message.target(target.target);
  message.version(11);
  message.set(bhttp::field::host, target.host_header);
  for (const auto& [name, value] : request.headers) message.insert(name, value);
}

// The head, then the body as the page hands it over by "fetch_send".
asio::awaitable<void> write_in_pieces(Exchange& x, const Request& request, const Target& target, FetchTicket& ticket) {
  const std::uint64_t length = *request.body_length;
  const std::string& where = target.host_header;
  auto step = asio::as_tuple(asio::use_awaitable);
  bhttp::request<bhttp::empty_body> head;
  fill_head(head, request, target);
  head.content_length(length);
  bhttp::request_serializer<bhttp::empty_body> serializer{head};
  auto [hec, head_bytes] = co_await bhttp::async_write_header(x.stream, serializer, step);
  x.check();
  if (hec) throw CommandError("sending the request to " + where + " failed: " + hec.message());

  std::uint64_t sent = 0;
  for (bool last = false; !last;) {
    std::optional<UploadPiece> piece;
    while (!(piece = ticket.take_piece())) co_await wait_for_page(x);
    if (piece->data.size() > length - sent) {
      const std::string text = "the request body is longer than `bodyLength` (" + std::to_string(length) + " bytes)";
      piece->done(text);
      throw CommandError(text);
    }
    auto [wec, written] = co_await asio::async_write(x.stream, asio::buffer(piece->data), step);
    x.check();
    if (wec) {
      const std::string text = "sending the request to " + where + " failed: " + wec.message();
      piece->done(text);
      throw CommandError(text);
    }
    sent += piece->data.size();
    last = piece->last;
    piece->done(std::nullopt);
  }
  if (sent != length) {
    throw CommandError("the request body ended after " + std::to_string(sent) + " of " + std::to_string(length) +
                       " bytes");
  }
}

// Answers the head, then sends the body on the page's channel as credit
// allows. A failure after the head goes on the channel.
asio::awaitable<void> stream_response(Exchange& x, const Request& request, const Target& target, FetchTicket& ticket,
                                      const BodyStream& stream) {
  const std::string& where = target.host_header;
  auto step = asio::as_tuple(asio::use_awaitable);
  beast::flat_buffer buffer;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
  for (;;) {
    parser.emplace();
    parser->body_limit(boost::none);  // the page takes it chunk by chunk
    parser->header_limit(kResponseHeaderLimit);
    if (request.method == "HEAD") parser->skip(true);
    auto [ec, read] = co_await bhttp::async_read_header(x.stream, buffer, *parser, step);
    x.check();
    if (ec) throw CommandError("reading the response from " + where + " failed: " + ec.message());
    const unsigned status = parser->get().result_int();
    if (status >= 100 && status < 200 && status != 101) {
      // An interim answer has no body; the real one follows.
      continue;
    }
    break;
  }
  x.total_timer.cancel();
  stream.answer_head(head_of(parser->get().base()));

  std::vector<std::uint8_t> chunk(1 + kMaxPiece);
  try {
    while (!parser->is_done()) {
      while (!ticket.take_credit()) co_await wait_for_page(x);
      auto& body = parser->get().body();
      body.data = chunk.data() + 1;
      body.size = kMaxPiece;
      auto [ec, read] = co_await bhttp::async_read(x.stream, buffer, *parser, step);
      x.check();
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec == asio::ssl::error::stream_truncated && !parser->is_done() && parser->need_eof()) {
        ec = {};
        parser->put_eof(ec);
      }
      if (ec) throw CommandError("reading the response from " + where + " failed: " + ec.message());
      const std::size_t got = kMaxPiece - parser->get().body().size;
      if (got == 0) {
        ticket.return_credit();
        continue;
      }
      chunk[0] = kFrameData;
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
  const std::uint8_t end[] = {kFrameEnd};
  stream.send(end);
}

asio::awaitable<json> run_exchange(Request request, Target target, std::filesystem::path data_dir,
                                   frame::EventSink* events, std::shared_ptr<FetchTicket> ticket, FetchLimits limits,
                                   std::optional<BodyStream> stream) {
  auto ex = co_await asio::this_coro::executor;
  if (ticket->cancelled()) throw CommandError(kRequestCancelled);

  std::shared_ptr<trust::CapturedSlot> captured;
  asio::ssl::context context = [&] {
    if (!request.server_trust) return trust::make_system_ca_client_context();
    captured = std::make_shared<trust::CapturedSlot>();
    return trust::make_client_context(std::make_shared<trust::TofuVerifier>(captured));
  }();
  auto x = std::make_shared<Exchange>(ex, std::move(context));
  std::weak_ptr<Exchange> weak = x;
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
  arm(x->connect_timer, limits.connect, weak, "connect timed out after " + duration_text(limits.connect), true);
  arm(x->total_timer, limits.total, weak, "request timed out after " + duration_text(limits.total), false);

  auto step = asio::as_tuple(asio::use_awaitable);
  const std::string& where = target.host_header;

  auto [rec, endpoints] = co_await x->resolver.async_resolve(target.host, target.port, step);
  x->check();
  if (rec) throw CommandError("could not resolve " + target.host + ": " + rec.message());

  auto [cec, endpoint] = co_await asio::async_connect(x->stream.lowest_layer(), endpoints, step);
  x->check();
  if (cec) throw CommandError("could not connect to " + where + ": " + cec.message());

  SSL* ssl = x->stream.native_handle();
  if (!trust::prepare_client_connection(ssl, target.host)) throw CommandError("invalid server name " + target.host);
  auto [hec] = co_await x->stream.async_handshake(asio::ssl::stream_base::client, step);
  x->check();
  if (hec) throw CommandError("TLS handshake with " + where + " failed: " + trust::handshake_error_text(hec, ssl));
  x->connected = true;
  x->connect_timer.cancel();

  // Nothing of the request leaves before the server is trusted.
  if (request.server_trust) check_server_trust(target, ssl, *captured, data_dir, *events);

  if (request.body_length) {
    co_await write_in_pieces(*x, request, target, *ticket);
  } else {
    bhttp::request<bhttp::string_body> message;
    fill_head(message, request, target);
    if (request.content_type) message.set(bhttp::field::content_type, *request.content_type);
    message.body() = std::move(request.body);
    message.prepare_payload();
    auto [wec, written] = co_await bhttp::async_write(x->stream, message, step);
    x->check();
    if (wec) throw CommandError("sending the request to " + where + " failed: " + wec.message());
  }

  if (stream) {
    co_await stream_response(*x, request, target, *ticket, *stream);
    co_return nullptr;
  }

  beast::flat_buffer buffer;
  std::optional<bhttp::response_parser<bhttp::string_body>> parser;
  for (;;) {
    parser.emplace();
    parser->body_limit(limits.max_response_body);
    parser->header_limit(kResponseHeaderLimit);
    if (request.method == "HEAD") parser->skip(true);
    auto [ec, read] = co_await bhttp::async_read(x->stream, buffer, *parser, step);
    x->check();
    // A body that runs to the end of the connection ends there, even when
    // the server closes without a TLS close_notify.
    if (ec == asio::ssl::error::stream_truncated && parser->is_header_done() && !parser->is_done() &&
        parser->need_eof()) {
      ec = {};
      parser->put_eof(ec);
    }
    if (ec == bhttp::error::body_limit) {
      throw CommandError("response body exceeds the limit of " + std::to_string(limits.max_response_body) + " bytes");
    }
    if (ec) throw CommandError("reading the response from " + where + " failed: " + ec.message());
    const unsigned status = parser->get().result_int();
    // Interim answers (103 Early Hints and the like) precede the real one.
    if (status >= 100 && status < 200 && status != 101) continue;
    break;
  }
  x->total_timer.cancel();

  const auto& response = parser->get();
  json answer = head_of(response);
  answer["bodyBase64"] = base64_encode(response.body());
  co_return answer;
}

asio::awaitable<json> fetch_task(json request, std::filesystem::path data_dir, frame::EventSink* events,
                                 std::shared_ptr<FetchTicket> ticket, FetchLimits limits,
                                 std::optional<BodyStream> stream) {
  if (!ticket) throw CommandError(kRidError);
  Request parsed = parse_request(request);
  Target target = parse_url(parsed.url);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand,
                                    run_exchange(std::move(parsed), std::move(target), std::move(data_dir), events,
                                                 std::move(ticket), limits, std::move(stream)),
                                    asio::use_awaitable);
}

}  // namespace

asio::awaitable<json> host_fetch(const json& request, const std::filesystem::path& data_dir, frame::EventSink& events,
                                 CancelRegistry& registry, const std::string& label, FetchLimits limits,
                                 std::optional<BodyStream> stream) {
  // Not a coroutine itself: the request is registered now, on the caller's
  // thread, so a cancel that follows is never lost.
  std::shared_ptr<FetchTicket> ticket;
  if (auto rid = rid_of(request)) ticket = registry.open(label, *rid);
  return fetch_task(request, data_dir, &events, std::move(ticket), limits, std::move(stream));
}

json host_fetch_cancel(CancelRegistry& registry, const std::string& label, const json& args) {
  auto rid = rid_of(args);
  if (!rid) throw CommandError(kRidError);
  registry.cancel(label, *rid);
  return nullptr;
}

void host_fetch_send(CancelRegistry& registry, const std::string& label, const json& args, SendDone done) {
  auto rid = rid_of(args);
  if (!rid) throw CommandError(kRidError);
  const json& last = member(args, "last");
  if (!last.is_boolean()) throw CommandError("invalid `last`: a boolean is required");
  std::string data = decode_base64_member(args, "dataBase64");
  if (data.size() > kMaxPiece) {
    throw CommandError("a request body piece may hold at most " + std::to_string(kMaxPiece) + " bytes");
  }
  auto ticket = registry.find(label, *rid);
  if (!ticket) throw CommandError("no request " + std::to_string(*rid) + " is running");
  if (!ticket->push_piece(std::move(data), last.get<bool>(), std::move(done))) {
    throw CommandError("too many request body pieces are waiting");
  }
}

json host_fetch_read_body(CancelRegistry& registry, const std::string& label, const json& args) {
  auto rid = rid_of(args);
  if (!rid) throw CommandError(kRidError);
  auto ticket = registry.find(label, *rid);
  if (!ticket) throw CommandError("no request " + std::to_string(*rid) + " is running");
  ticket->add_credit(kReadCredit);
  return nullptr;
}

}  // namespace halvo::http
