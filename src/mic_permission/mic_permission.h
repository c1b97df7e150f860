#pragma once
// The host's own record of whether microphone access was ever granted
// ("mic_permission.json" in the application data folder, {"granted": true}),
// its three commands, and the handler that answers the microphone and
// camera requests of window "main"'s pages from that record.
//
// The web view is never left to remember an answer: a request that the
// record does not allow is put to the user as a native question each time,
// answered for that request only, and a request from anything but the
// application's own top-level document is refused.
#include "frame/media_permission.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace halvo::frame {
class App;
}

namespace halvo::mic_permission {

inline constexpr const char* kStoreFile = "mic_permission.json";

// The value of "granted": true only for the JSON boolean true; a store that
// cannot be opened, a missing key or another type read as false.
bool read_granted(const std::filesystem::path& data_dir);

// Sets "granted" to true and saves the store. Throws frame::CommandError
// with "failed to open mic permission store: ..." or "failed to persist mic
// permission: ...".
void record_granted(const std::filesystem::path& data_dir);

// Command bodies (synchronous).
nlohmann::json get_microphone_permission_granted(const std::filesystem::path& data_dir);
nlohmann::json grant_microphone_permission(const std::filesystem::path& data_dir);
nlohmann::json report_microphone_access_granted(const std::filesystem::path& data_dir);

enum class Decision { allow, ask, refuse };

// The rule for one microphone or camera request.
Decision decide(const frame::MediaPermissionRequest& request, bool granted);

// Puts one request to the user; `answer` is called once with the choice
// (closing the question counts as a refusal).
using AskUser = std::function<void(const frame::MediaPermissionRequest&, frame::MediaPermissionAnswer answer)>;

// `MicPermissionHandler`: reads the record on every request, so a grant
// takes effect for the next request without anything else.
class MicPermissionHandler {
 public:
  MicPermissionHandler(std::filesystem::path data_dir, AskUser ask)
      : data_dir_(std::move(data_dir)), ask_(std::move(ask)) {}
  void operator()(const frame::MediaPermissionRequest& request, frame::MediaPermissionAnswer answer) const;

 private:
  std::filesystem::path data_dir_;
  AskUser ask_;
};

// The native question: a small window with "Allow" and "Block" (Escape and
// closing block), opened without a nested event loop.
void ask_with_native_question(const frame::MediaPermissionRequest& request, frame::MediaPermissionAnswer answer);

// Registers the handler on window "main"'s web view. Never fails: a web
// view that cannot be reached is logged as a warning.
void attach_mic_permission_handler(frame::App& app, const std::string& label);

}  // namespace halvo::mic_permission
