/*
 * Keeps the microphone grant as one boolean in a key-value store under the data folder. The get
 * command reads it, and the grant and report commands write it. The handler reads that record
 * afresh for each media request and lets decide pick allow, ask or refuse. It then either answers
 * at once or hands the answer callback to the asker, which must call it later.
 * attach_mic_permission_handler installs that handler on a window's web view.
 */
#include "mic_permission/mic_permission.h"

#include "frame/app.h"
#include "frame/command_error.h"
#include "frame/logging.h"
#include "frame/plugins/store/key_value_store.h"

namespace halvo::mic_permission {
namespace {

using frame::plugins::KeyValueStore;
using frame::plugins::KeyValueStoreError;

constexpr const char* kLogTarget = "halvo_client_lib::mic_permission";

}  // namespace

bool read_granted(const std::filesystem::path& data_dir) {
  try {
    auto value = KeyValueStore::open(data_dir, kStoreFile)->get("granted");
    // A missing key, null, a string such as "yes" or the number 1 all read as false; only a JSON
    // boolean true counts.
    return value && value->is_boolean() && value->get<bool>();
  } catch (const KeyValueStoreError&) {
    return false;
  }
}

void record_granted(const std::filesystem::path& data_dir) {
  std::shared_ptr<KeyValueStore> store;
  try {
    store = KeyValueStore::open(data_dir, kStoreFile);
  } catch (const KeyValueStoreError& e) {
    throw frame::CommandError(std::string("failed to open mic permission store: ") + e.what());
  }
  // set changes only "granted", so other keys already in the file are saved back unchanged.
  store->set("granted", true);
  try {
    store->save();
  } catch (const KeyValueStoreError& e) {
    throw frame::CommandError(std::string("failed to persist mic permission: ") + e.what());
  }
}

nlohmann::json get_microphone_permission_granted(const std::filesystem::path& data_dir) {
  return read_granted(data_dir);
}

nlohmann::json grant_microphone_permission(const std::filesystem::path& data_dir) {
  record_granted(data_dir);
  return nullptr;
}

nlohmann::json report_microphone_access_granted(const std::filesystem::path& data_dir) {
  record_granted(data_dir);
  return nullptr;
}

Decision decide(const frame::MediaPermissionRequest& request, bool granted) {
  // The document check comes first, so a grant never lets a foreign document through.
  if (!request.app_document) return Decision::refuse;
  return granted ? Decision::allow : Decision::ask;
}

void MicPermissionHandler::operator()(const frame::MediaPermissionRequest& request,
                                      frame::MediaPermissionAnswer answer) const {
  // Only the page's own document is worth reading the record for.
  switch (decide(request, request.app_document && read_granted(data_dir_))) {
    case Decision::allow:
      answer(true);
      return;
    case Decision::refuse:
      frame::logger(kLogTarget)->info("refused a media request from {}", request.origin);
      answer(false);
      return;
    case Decision::ask:
      ask_(request, std::move(answer));
      return;
  }
}

void attach_mic_permission_handler(frame::App& app, const std::string& label) {
  try {
    frame::with_webview(app, label, [&](frame::WebViewAccess& view) {
      view.set_media_permission_handler(MicPermissionHandler(app.data_dir(), ask_with_native_question));
    });
  } catch (const std::exception& e) {
    frame::logger(kLogTarget)->warn("mic_permission: with_webview failed: {}", e.what());
  }
}

}  // namespace halvo::mic_permission
