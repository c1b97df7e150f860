#pragma once
// Delivery of host events to the pages. Feature code depends on this small
// interface only; the frame implements it over its windows.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace halvo::frame {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers `payload` as event `name` to every window's listeners, in emit
  // order. Callable from any thread. Returns false when nothing could be
  // delivered (no window); callers may ignore that.
  virtual bool emit_to_all(std::string_view name, const nlohmann::json& payload) = 0;
};

}  // namespace halvo::frame
