/*
 * Turns the page's HTTP commands into work on requests kept in a CancelRegistry by window label
 * and rid. host_fetch registers the ticket synchronously, then returns a task that parses the
 * request, checks the URL and hands it to run_exchange. fetch_cancel, fetch_send and
 * fetch_read_body look up the same ticket to cancel it, queue one request-body piece, or grant
 * read credit, so they only find a request whose host_fetch has already returned.
 */
#include "http/host_fetch.h"

#include "frame/command_error.h"
#include "http/exchange.h"
#include "http/request.h"
#include "http/ticket.h"
#include "net/url.h"

namespace halvo::http {

namespace asio = boost::asio;
using frame::CommandError;
using nlohmann::json;

namespace {

net::Url parse_https_url(const std::string& url) {
  if (!url.starts_with("https://")) throw CommandError("Only https:// URLs are permitted");
  try {
    return net::parse_url(url, "https");
  } catch (const net::UrlError& e) {
    throw CommandError(e.what());
  }
}

asio::awaitable<json> fetch_task(json request, std::filesystem::path data_dir, frame::EventSink* events,
                                 std::shared_ptr<FetchTicket> ticket, FetchLimits limits,
                                 std::optional<BodyStream> stream) {
  // A request without a valid rid got no ticket in host_fetch, so that failure shows only once the
  // task runs.
  if (!ticket) throw CommandError(kRidError);
  Request parsed = parse_request(request);
  net::Url url = parse_https_url(parsed.url);
  co_return co_await run_exchange(std::move(parsed), std::move(url), std::move(data_dir), events, std::move(ticket),
                                  limits, std::move(stream));
}

}  // namespace

asio::awaitable<json> host_fetch(const json& request, const std::filesystem::path& data_dir, frame::EventSink& events,
                                 CancelRegistry& registry, const std::string& label, FetchLimits limits,
                                 std::optional<BodyStream> stream) {
  // Not a coroutine itself: the request is registered now, on the caller's
  // thread, so a cancel that follows is never lost.
  std::shared_ptr<FetchTicket> ticket;
  // rid_of gives nothing for a missing or non-integer rid, and then no ticket is opened.
  if (auto rid = rid_of(request)) ticket = registry.open(label, *rid);
  return fetch_task(request, data_dir, &events, std::move(ticket), limits, std::move(stream));
}

json host_fetch_cancel(CancelRegistry& registry, const std::string& label, const json& args) {
  auto rid = rid_of(args);
  if (!rid) throw CommandError(kRidError);
  // Cancelling a request that no longer runs is not an error here; the result is not used.
  registry.cancel(label, *rid);
  return nullptr;
}

void host_fetch_send(CancelRegistry& registry, const std::string& label, const json& args, SendDone done) {
  auto rid = rid_of(args);
  if (!rid) throw CommandError(kRidError);
  const json& last = member(args, "last");
  if (!last.is_boolean()) throw CommandError("invalid `last`: a boolean is required");
  std::string data = decode_base64_member(args, "dataBase64");
  // Checked on the decoded size: kMaxPiece + 1 bytes fail even when the base64 is valid.
  if (data.size() > kMaxPiece) {
    throw CommandError("a request body piece may hold at most " + std::to_string(kMaxPiece) + " bytes");
  }
  auto ticket = registry.find(label, *rid);
  if (!ticket) throw CommandError("no request " + std::to_string(*rid) + " is running");
  // false from push_piece means too many pieces are already waiting for this request.
  if (!ticket->push_piece(std::move(data), last.get<bool>(), std::move(done))) {
    throw CommandError("too many request body pieces are waiting");
  }
}

json host_fetch_read_body(CancelRegistry& registry, const std::string& label, const json& args) {
  auto rid = rid_of(args);
  if (!rid) throw CommandError(kRidError);
  auto ticket = registry.find(label, *rid);
  if (!ticket) throw CommandError("no request " + std::to_string(*rid) + " is running");
  // Each call lets kReadCredit more data messages go, four as defined.
  ticket->add_credit(kReadCredit);
  return nullptr;
}

}  // namespace halvo::http
