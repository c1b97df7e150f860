/*
 * Keeps one in-memory JSON object per store file for the whole run. open normalizes the path,
 * looks it up in a process-wide registry under the registry's mutex, and reads the file only on
 * the first opening. Reads and writes then work on that shared object under the store's own mutex.
 * Only save turns the object back into a file, through an atomic write; a failed write leaves both
 * the file and the memory as they were.
 */
#include "frame/plugins/store/key_value_store.h"

#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace halvo::frame::plugins {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Every store opened in this run, keyed by normalized absolute path; entries are never removed, so
// a store lives until the process ends.
struct OpenStores {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<KeyValueStore>> stores;
};

OpenStores& open_stores() {
  static OpenStores s;
  return s;
}

// The name must stay inside the data folder.
void check_name(std::string_view name) {
  // Relative names with subfolders such as "a/b.json" pass. Empty, absolute and rooted names are
  // refused, and so is any name with a ".." part, even one such as "a/../b.json" that would stay
  // inside.
  std::filesystem::path p(name);
  if (name.empty() || p.is_absolute() || p.has_root_name()) {
    throw KeyValueStoreError("invalid store file name \"" + std::string(name) + "\"");
  }
  for (const auto& part : p) {
    if (part == "..") throw KeyValueStoreError("invalid store file name \"" + std::string(name) + "\"");
  }
}

nlohmann::json load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is kept before the exists() call can overwrite it. Only a file that is surely absent
    // reads as an empty store; when exists() itself fails, the read error is reported.
    int err = errno;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return nlohmann::json::object();
    throw KeyValueStoreError("failed to read " + path.string() + ": " + errno_text(err));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw KeyValueStoreError("failed to read " + path.string());
  nlohmann::json content;
  try {
    // An empty file fails here as invalid JSON, not as an empty store.
    content = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw KeyValueStoreError(path.filename().string() + " is not valid JSON: " + e.what());
  }
  if (!content.is_object()) {
    throw KeyValueStoreError(path.filename().string() + " does not hold a JSON object");
  }
  return content;
}

}  // namespace

std::shared_ptr<KeyValueStore> KeyValueStore::open(const std::filesystem::path& data_dir, std::string_view name) {
  check_name(name);
  // Normalizing makes "dir/./" and "dir" the same key, so both openings share one store.
  auto path = std::filesystem::absolute(data_dir / std::filesystem::path(name)).lexically_normal();
  auto& registry = open_stores();
  // The file is loaded under the registry lock, so two threads opening the same file at once get
  // one store, not two.
  std::lock_guard lock(registry.mutex);
  auto it = registry.stores.find(path.string());
  if (it != registry.stores.end()) return it->second;
  auto store = std::make_shared<KeyValueStore>(path, load(path));
  registry.stores.emplace(path.string(), store);
  return store;
}

// Keys come out in nlohmann::json's default object order, which is sorted: keys set as "x" then
// "b" list as b, x.
std::vector<std::string> KeyValueStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& item : content_.items()) out.push_back(item.key());
  return out;
}

std::optional<nlohmann::json> KeyValueStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = content_.find(key);
  if (it == content_.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  content_[key] = std::move(value);
}

bool KeyValueStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = content_.find(key);
  if (it == content_.end()) return false;
  content_.erase(it);
  return true;
}

void KeyValueStore::save() {
  // The lock is held through the write so that saves land in the order in
  // which they took their snapshot.
  std::lock_guard lock(mutex_);
  try {
    base::write_file_atomically(path_, content_.dump(2) + "\n");
  } catch (const base::AtomicWriteError& e) {
    throw KeyValueStoreError(e.what());
  }
}

}  // namespace halvo::frame::plugins
