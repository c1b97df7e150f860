#pragma once
// The media relay's managed state. The relay itself is not available yet.
#include "frame/async_mutex.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace halvo::livekit_proxy {

struct LiveKitProxyRecord {
  // Stops the running relay; absent while none runs.
  std::optional<std::function<void()>> shutdown_tx;
  std::string remote_host;
  std::optional<std::uint16_t> port;
};

struct LiveKitProxyState {
  frame::AsyncLocked<LiveKitProxyRecord> inner;
};

}  // namespace halvo::livekit_proxy
