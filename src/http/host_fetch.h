#pragma once
// The host's HTTP for the pages ("plugin:http|fetch" and
// "plugin:http|fetch_cancel"): one HTTPS request per call, its answer
// returned whole.
//
// Request: {rid, url, method, headers: [name, value][], body: text | null,
// bodyBase64?, bodyLength?, channel?, serverTrust}. The page encodes forms
// itself. Answer: {status,
// statusText, headers: [name, value][], bodyBase64}. Failures throw
// frame::CommandError with the text the page receives.
//
// With `bodyLength` (bytes) the request body is not in the request: the page
// sends it in pieces of at most kMaxPiece bytes with "fetch_send" {rid,
// dataBase64, last}, each answered once it is written, and the host sends it
// with that Content-Length.
//
// With a BodyStream (the page gave a byte channel) the call is answered as
// soon as the head arrives, without `bodyBase64`, and the body follows on the
// channel in messages of a type byte and up to kMaxPiece bytes: kFrameData
// and its bytes, then kFrameEnd, or kFrameError and the failure's UTF-8
// text. The host sends only while it has credit: each "fetch_read_body"
// {rid} grants kReadCredit messages, so it never holds more than one chunk.
//
// With serverTrust the request goes to the chat server: its certificate is
// checked against the trust store like the WebSocket's (recorded on first
// use, refused when it changed); the fingerprint stands in for chain, name
// and date checks, so a server reached by its address is served too. Its
// connections are kept alive for the next requests (see pool.h). Without
// serverTrust the certificate is validated against the system's authorities,
// names included, and only public addresses are reached (net/connect.h).
// Only https URLs are served. Redirects are answered as they are, never
// followed.
#include "frame/events.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace halvo::http {

inline constexpr const char* kRequestCancelled = "Request cancelled";

inline constexpr std::size_t kMaxPiece = 256 * 1024;
inline constexpr std::size_t kReadCredit = 4;
inline constexpr std::uint8_t kFrameData = 0;
inline constexpr std::uint8_t kFrameEnd = 1;
inline constexpr std::uint8_t kFrameError = 2;

// Where a streamed response goes.
struct BodyStream {
  // Answers the fetch call with the head.
  std::function<void(nlohmann::json)> answer_head;
  // Sends one message on the page's channel; false when the page is gone.
  std::function<bool(std::span<const std::uint8_t>)> send;
};

// The answer to "fetch_send": no text once the piece is written, else the
// failure's text.
using SendDone = std::function<void(std::optional<std::string>)>;

struct FetchLimits {
  // From the start of the request until the TLS handshake is done.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // After that, the longest time without a byte moving: while sending the
  // body, waiting for the head, reading the body, and waiting for the page
  // to send a piece or ask for more.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  std::size_t max_response_body = std::size_t{64} << 20;
};

class FetchTicket;

// The running requests by (window label, rid), so that a page can cancel
// its own. Thread-safe.
class CancelRegistry {
 public:
  CancelRegistry();
  ~CancelRegistry();
  CancelRegistry(const CancelRegistry&) = delete;
  CancelRegistry& operator=(const CancelRegistry&) = delete;

  // Registers a request; it stays cancellable while the ticket lives. A
  // later request under the same key takes the key over.
  std::shared_ptr<FetchTicket> open(const std::string& label, std::int64_t rid);
  // The running request under that key, or null.
  std::shared_ptr<FetchTicket> find(const std::string& label, std::int64_t rid);
  // Cancels the request; false when none runs under that key.
  bool cancel(const std::string& label, std::int64_t rid);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::int64_t>, std::weak_ptr<FetchTicket>> tickets_;
};

// Performs the request of window `label`. The request is registered under
// its rid before this returns, so a cancel that follows this call is never
// lost, even before the coroutine starts. `data_dir` holds "certs.json";
// "cert-tofu" is emitted on `events` when a server is trusted on first use
// or its certificate changed. With `stream` the awaitable gives null once the
// body is sent; a failure after the head goes on the channel, not thrown.
boost::asio::awaitable<nlohmann::json> host_fetch(const nlohmann::json& request, const std::filesystem::path& data_dir,
                                                  frame::EventSink& events, CancelRegistry& registry,
                                                  const std::string& label, FetchLimits limits = {},
                                                  std::optional<BodyStream> stream = std::nullopt);

// "fetch_send" {rid, dataBase64, last}: hands a piece of the request body to
// that request of window `label`; `done` is called once it is written or has
// failed. Bad arguments or no such request throw frame::CommandError.
void host_fetch_send(CancelRegistry& registry, const std::string& label, const nlohmann::json& args, SendDone done);

// "fetch_read_body" {rid}: lets that request send kReadCredit more body
// messages. Answers null; throws when no such request runs.
nlohmann::json host_fetch_read_body(CancelRegistry& registry, const std::string& label, const nlohmann::json& args);

// "fetch_cancel" {rid}: cancels that request of window `label` if it still
// runs. Answers null.
nlohmann::json host_fetch_cancel(CancelRegistry& registry, const std::string& label, const nlohmann::json& args);

}  // namespace halvo::http
