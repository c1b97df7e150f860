#pragma once
// One request's exchange with the server: a pooled or new connection, the
// request out, the answer in (whole or streamed to the page).
#include "frame/events.h"
#include "http/host_fetch.h"
#include "http/request.h"
#include "net/url.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace halvo::http {

// Runs the request on a strand of its own: the strand of a kept
// connection to the server when there is one (its stream belongs there),
// else a new one. Failures throw frame::CommandError.
boost::asio::awaitable<nlohmann::json> run_exchange(Request request, net::Url url, std::filesystem::path data_dir,
                                                    frame::EventSink* events, std::shared_ptr<FetchTicket> ticket,
                                                    FetchLimits limits, std::optional<BodyStream> stream);

}  // namespace halvo::http
