#pragma once
// The host's HTTP for the pages ("plugin:http|fetch" and
// "plugin:http|fetch_cancel"): one HTTPS request per call, its answer
// returned whole.
//
// Request: {rid, url, method, headers: [name, value][], body: text | null,
// bodyBase64?, multipart?: [{name, value} | {name, filename, contentType,
// dataBase64}], serverTrust}. Answer: {status, statusText, headers:
// [name, value][], bodyBase64}. Failures throw frame::CommandError with the
// text the page receives.
//
// With serverTrust the request goes to the chat server: its certificate is
// checked against the trust store like the WebSocket's (recorded on first
// use, refused when it changed) and must name the URL's host. Without it the
// certificate is validated against the system's authorities. Only https
// URLs are served. Redirects are answered as they are, never followed.
#include "frame/events.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace halvo::http {

inline constexpr const char* kRequestCancelled = "Request cancelled";

struct FetchLimits {
  // From the start of the request until the TLS handshake is done.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // The whole request, connection included.
  std::chrono::milliseconds total{std::chrono::seconds(120)};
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
// or its certificate changed.
boost::asio::awaitable<nlohmann::json> host_fetch(const nlohmann::json& request, const std::filesystem::path& data_dir,
                                                  frame::EventSink& events, CancelRegistry& registry,
                                                  const std::string& label, FetchLimits limits = {});

// "fetch_cancel" {rid}: cancels that request of window `label` if it still
// runs. Answers null.
nlohmann::json host_fetch_cancel(CancelRegistry& registry, const std::string& label, const nlohmann::json& args);

}  // namespace halvo::http
