#pragma once
// The key-value store facility: JSON object files in the application data
// folder. Every opening of the same file within a run yields the same
// in-memory store, so all users see one another's writes at once; the file
// changes only on an explicit save.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::frame::plugins {

// A store that cannot be opened or saved; what() is the plain reason, which
// callers put into their own message.
class KeyValueStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KeyValueStore {
 public:
  // The store kept in `name` (a bare file name such as "certs.json")
  // inside `data_dir`. A missing file is an empty store; a file that is not
  // a JSON object is refused and left as it is. Thread-safe.
  static std::shared_ptr<KeyValueStore> open(const std::filesystem::path& data_dir, std::string_view name);

  std::vector<std::string> keys() const;
  std::optional<nlohmann::json> get(std::string_view key) const;
  void set(const std::string& key, nlohmann::json value);
  // Returns whether the key was there.
  bool remove(std::string_view key);
  // Writes the whole store to its file atomically: a temporary file beside
  // it, flushed to disk, then renamed over it. On failure the file keeps
  // its previous content.
  void save();

  const std::filesystem::path& path() const { return path_; }

  explicit KeyValueStore(std::filesystem::path path, nlohmann::json content)
      : path_(std::move(path)), content_(std::move(content)) {}

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json content_;
};

}  // namespace halvo::frame::plugins
