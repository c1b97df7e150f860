#pragma once
// The screen-share audio capture's managed state. Capture itself is not
// available yet.
#include <atomic>
#include <memory>
#include <mutex>

namespace halvo::screenshare_audio {

struct ScreenshareAudioState {
  std::mutex mutex;
  // The running capture's stop flag; absent while none runs.
  std::shared_ptr<std::atomic<bool>> stop_flag;
};

}  // namespace halvo::screenshare_audio
