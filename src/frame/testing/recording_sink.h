#pragma once
// For tests: records every event as "name payload-json" and lets a test wait
// for one.
#include "frame/events.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::frame::testing {

class RecordingSink : public EventSink {
 public:
  bool emit_to_all(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(name) + " " + payload.dump());
    changed_.notify_all();
    return true;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits, up to `patience`, until `event` has been recorded `occurrences` times.
  bool wait_for(const std::string& event, size_t occurrences = 1,
                std::chrono::seconds patience = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] {
      return static_cast<size_t>(std::count(events_.begin(), events_.end(), event)) >= occurrences;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace halvo::frame::testing
