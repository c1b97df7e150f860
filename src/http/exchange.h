#pragma once
// One request's exchange with the server: a pooled or new connection, the
// request out, the answer in (whole or streamed to the page).
#include "frame/events.h"
#include "http/host_fetch.h"
#include "http/pool.h"
#include "http/request.h"
#include "net/url.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>

namespace halvo::http {

// A kept connection for the request, trusted with the certificate the
// store holds now, or nothing.
std::optional<PooledConnection> take_pooled(const Request& request, const net::Url& url,
                                            const std::filesystem::path& data_dir,
                                            const boost::asio::any_io_executor& ex);

// Runs on a strand of its own: the one of `pooled` when given (its stream
// belongs to it). Failures throw frame::CommandError.
boost::asio::awaitable<nlohmann::json> run_exchange(Request request, net::Url url, std::filesystem::path data_dir,
                                                    frame::EventSink* events, std::shared_ptr<FetchTicket> ticket,
                                                    FetchLimits limits, std::optional<BodyStream> stream,
                                                    std::optional<PooledConnection> pooled);

}  // namespace halvo::http
