#pragma once
// The process-wide push-to-talk values, shared with the polling thread only
// through sequentially consistent atomics.
#include <atomic>
#include <cstdint>

namespace halvo::desktop {

struct PttState {
  std::atomic<bool> active{false};
  std::atomic<std::int32_t> key{0};
};

// The one instance of the process.
PttState& ptt_state();

}  // namespace halvo::desktop
