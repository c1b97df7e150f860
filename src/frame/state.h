#pragma once
// Managed state: one instance per type, registered once, reachable by every
// command and task for the life of the process.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace halvo::frame {

class StateRegistry {
 public:
  // Registers `value` as the instance of T. Returns false (and keeps the
  // first) when T is registered already.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  // The instance of T, or nullptr when none was registered.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Drops every instance (outside the lock: their destructors may call back).
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(states_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace halvo::frame
