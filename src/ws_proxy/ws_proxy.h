#pragma once
// The host's one WebSocket connection to the chat server, over TLS checked
// against the trust store, relayed to the pages as events: "ws-state",
// "ws-message", "ws-error" and "cert-tofu".
//
// Spawn each command with co_spawn on state.command_executor(runtime
// executor), from one thread, in the order the page called them. `events`
// must outlive every connection (it is the application's sink).
#include "frame/events.h"
#include "ws_proxy/ws_state.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace halvo::ws_proxy {

// Answers null once the connection is open and trusted; fails with
// frame::CommandError. `data_dir` is the folder holding "certs.json".
boost::asio::awaitable<nlohmann::json> ws_connect(WsState& state, frame::EventSink& events,
                                                  std::filesystem::path data_dir, std::string url);
boost::asio::awaitable<nlohmann::json> ws_send(WsState& state, std::string message);
boost::asio::awaitable<nlohmann::json> ws_disconnect(WsState& state);

}  // namespace halvo::ws_proxy
