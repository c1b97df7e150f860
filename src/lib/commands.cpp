/*
 * Maps each command name the page can invoke to its body and runs it, answering through the
 * invocation's responder. The constexpr table kCommands gives every name exactly one body:
 * synchronous, asynchronous or deferred. group_by_length buckets the table by name length at
 * compile time, so find compares only names of the looked-up length. invoke_handler tries the
 * deferred body, then the synchronous one, and otherwise spawns the asynchronous one as a detached
 * task. Each path builds Args inside its try, so argument failures become rejections. Entries
 * flagged on_ws_strand start on WsState's command executor, so they run in call order.
 */
#include "lib/commands.h"

#include "credentials/credentials.h"
#include "desktop/ptt_state.h"
#include "desktop/utility_commands.h"
#include "frame/runtime.h"
#include "lib/args.h"
#include "mic_permission/mic_permission.h"
#include "platform/credential_vault.h"
#include "tray/tray.h"
#include "trust/trust_store.h"
#include "upload_commands/upload.h"
#include "ws_proxy/ws_proxy.h"
#include "ws_proxy/ws_state.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

namespace halvo::lib {
namespace {

using nlohmann::json;
using Sync = json (*)(frame::App&, const frame::Invocation&, const Args&);
using Async = boost::asio::awaitable<json> (*)(frame::App&, const Args&);

// A synchronous command whose body answers through the responder itself,
// possibly later and from another thread, so that it never holds the loop.
using Deferred = void (*)(frame::App&, frame::Invocation&, const Args&);

// One table entry. invoke_handler checks deferred first, then sync, and otherwise calls async
// without checking it, so every entry must set at least one body.
struct Command {
  std::string_view name;
  Sync sync = nullptr;
  Async async = nullptr;
  // Commands on WsState take effect in the order the page called them.
  bool on_ws_strand = false;
  Deferred deferred = nullptr;
};

// Throws instead of returning, so each pending body below ends in a rejection whose text is the
// command's name followed by "is not available yet".
[[noreturn]] void not_available(std::string_view name) {
  throw frame::CommandError(std::string(name) + " is not available yet");
}

// Bodies whose owners come later take their arguments now, so the argument
// rules already hold, and then say plainly that they are not available.
#define HALVO_PENDING_SYNC(cmd, ...)                               \
  json cmd(frame::App&, const frame::Invocation&, const Args& a) { \
    [[maybe_unused]] auto take = [&] { __VA_ARGS__; };             \
    take();                                                        \
    not_available(#cmd);                                           \
  }
// The co_return is needed only to make the body a coroutine. The throw before it always ends the
// task with the error.
#define HALVO_PENDING_ASYNC(cmd, ...)                            \
  boost::asio::awaitable<json> cmd(frame::App&, const Args& a) { \
    [[maybe_unused]] auto take = [&] { __VA_ARGS__; };           \
    take();                                                      \
    not_available(#cmd);                                         \
    co_return nullptr;                                           \
  }

// Each pending body first takes the keys listed after its name. For example, save_settings without
// "value" fails with the invalid args message, not the not-available one.
HALVO_PENDING_SYNC(get_settings)
HALVO_PENDING_SYNC(save_settings, a.string("key"); a.any("value"))
HALVO_PENDING_SYNC(ptt_start)
HALVO_PENDING_SYNC(ptt_listen_for_key)
HALVO_PENDING_SYNC(start_screenshare_audio_capture, a.channel("channel"))
HALVO_PENDING_SYNC(stop_screenshare_audio_capture)
HALVO_PENDING_ASYNC(start_livekit_proxy, a.string("remoteHost"))
HALVO_PENDING_ASYNC(stop_livekit_proxy)
HALVO_PENDING_ASYNC(check_client_update, a.string("serverUrl"))
HALVO_PENDING_ASYNC(download_and_install_update, a.string("serverUrl"))
HALVO_PENDING_ASYNC(check_android_update)

#undef HALVO_PENDING_SYNC
#undef HALVO_PENDING_ASYNC

boost::asio::awaitable<json> upload_file_native(frame::App& app, const Args& a) {
  // The braced list takes the four keys left to right, so a missing filePath is reported before a
  // missing token.
  upload_commands::UploadArgs args{a.string("filePath"), a.string("uploadUrl"), a.string("token"),
                                   a.string("uploadId")};
  // The task's answer, or its exception, becomes the command's answer through invoke_handler's
  // spawned task.
  co_return co_await upload_commands::upload_file_native(std::move(args), app.data_dir(), app);
}

// host and fingerprint are taken in separate statements so host is always checked first. As two
// arguments of one call, their order of evaluation would be unspecified.
json store_cert_fingerprint(frame::App& app, const frame::Invocation&, const Args& a) {
  auto host = a.string("host");
  auto fingerprint = a.string("fingerprint");
  return trust::store_cert_fingerprint(app.data_dir(), host, fingerprint);
}

json get_cert_fingerprint(frame::App& app, const frame::Invocation&, const Args& a) {
  return trust::get_cert_fingerprint(app.data_dir(), a.string("host"));
}

// Same order as store_cert_fingerprint: a missing host is reported even when fingerprint is
// missing too.
json accept_cert_fingerprint(frame::App& app, const frame::Invocation&, const Args& a) {
  auto host = a.string("host");
  auto fingerprint = a.string("fingerprint");
  return trust::accept_cert_fingerprint(app.data_dir(), host, fingerprint);
}

json grant_microphone_permission(frame::App& app, const frame::Invocation&, const Args&) {
  return mic_permission::grant_microphone_permission(app.data_dir());
}

json report_microphone_access_granted(frame::App& app, const frame::Invocation&, const Args&) {
  return mic_permission::report_microphone_access_granted(app.data_dir());
}

json get_microphone_permission_granted(frame::App& app, const frame::Invocation&, const Args&) {
  return mic_permission::get_microphone_permission_granted(app.data_dir());
}

// One connection to the credential vault for the whole process.
platform::CredentialVault& vault() {
  // A function-local static, created on first use and initialised once by the language's rules
  // even if two credential commands arrive together. Every credential command shares it.
  static auto instance = platform::make_credential_vault();
  return *instance;
}

// Three required strings are taken in order, then the optional password. A null or absent password
// means no value. A non-string password is refused only after the three strings have passed.
json save_credential(frame::App&, const frame::Invocation&, const Args& a) {
  auto host = a.string("host");
  auto username = a.string("username");
  auto token = a.string("token");
  auto password = a.optional_string("password");
  return credentials::save_credential(vault(), host, username, token, password);
}

json load_credential(frame::App&, const frame::Invocation&, const Args& a) {
  return credentials::load_credential(vault(), a.string("host"));
}

json delete_credential(frame::App&, const frame::Invocation&, const Args& a) {
  return credentials::delete_credential(vault(), a.string("host"));
}

json open_devtools(frame::App& app, const frame::Invocation& inv, const Args&) {
  return desktop::open_devtools(app, inv.window_label);
}

json update_tray_labels(frame::App& app, const frame::Invocation& inv, const Args& a) {
  // Without a managed TrayMenuState, the command fails naming that state before any label is
  // taken.
  auto state = app.state<tray::TrayMenuState>();
  if (!state) throw frame::CommandError("state `TrayMenuState` is not managed for command `" + inv.command + "`");
  // Braced, so the labels are taken in this order.
  tray::TrayLabels labels{a.string("showHide"), a.string("status"),  a.string("online"), a.string("idle"),
                          a.string("dnd"),      a.string("offline"), a.string("quit")};
  return tray::update_tray_labels(*state, labels);
}

// Deferred body: it hands the responder on instead of returning a value. invoke_handler only
// rejects if this throws, so the clipboard code must answer by itself.
void read_clipboard_text(frame::App& app, frame::Invocation& inv, const Args&) {
  desktop::read_clipboard_text(app, inv.responder);
}
json get_system_idle_time(frame::App&, const frame::Invocation&, const Args&) {
  return desktop::get_system_idle_time();
}
json shell_notification_state(frame::App&, const frame::Invocation&, const Args&) {
  return desktop::shell_notification_state();
}

// Throws when WsState is not managed. It is called inside the async bodies, so that failure
// becomes the task's rejection.
ws_proxy::WsState& ws_state(frame::App& app) {
  auto state = app.state<ws_proxy::WsState>();
  if (!state) throw frame::CommandError("state `WsState` is not managed");
  return *state;
}

boost::asio::awaitable<json> ws_connect(frame::App& app, const Args& a) {
  auto url = a.string("url");
  // The url is taken before the state lookup, so a missing url is reported even when WsState is
  // not managed.
  co_return co_await ws_proxy::ws_connect(ws_state(app), app, app.data_dir(), std::move(url));
}

boost::asio::awaitable<json> ws_send(frame::App& app, const Args& a) {
  auto message = a.string("message");
  co_return co_await ws_proxy::ws_send(ws_state(app), std::move(message));
}

boost::asio::awaitable<json> ws_disconnect(frame::App& app, const Args&) {
  co_return co_await ws_proxy::ws_disconnect(ws_state(app));
}

json ptt_stop(frame::App&, const frame::Invocation&, const Args&) {
  // Clears only the active flag; the stored key stays as it was.
  desktop::ptt_state().active.store(false);
  return nullptr;
}

json ptt_set_key(frame::App&, const frame::Invocation&, const Args& a) {
  // i32 refuses strings, floats and integers outside 32 bits before the store, so a refused call
  // leaves the previous key unchanged.
  desktop::ptt_state().key.store(a.i32("vkCode"));
  return nullptr;
}

json ptt_get_key(frame::App&, const frame::Invocation&, const Args&) { return desktop::ptt_state().key.load(); }

json is_autostarted(frame::App& app, const frame::Invocation&, const Args&) {
  const auto& args = app.arguments();
  // True when the process arguments contain --autostarted, the flag that run.cpp gives the
  // autostart plugin.
  return std::find(args.begin(), args.end(), "--autostarted") != args.end();
}

constexpr char kSpeakerphone[] = "Speakerphone routing is an Android-only concept";

json set_speakerphone_on(frame::App&, const frame::Invocation&, const Args& a) {
  // The result is discarded. The call only makes a missing or non-boolean "on" fail with the
  // argument message before the fixed refusal.
  a.boolean("on");
  throw frame::CommandError(kSpeakerphone);
}

json is_speakerphone_on(frame::App&, const frame::Invocation&, const Args&) {
  throw frame::CommandError(kSpeakerphone);
}

// Fixed answers for the table's commands that do no work here; they take no arguments at all.
json answer_true(frame::App&, const frame::Invocation&, const Args&) { return true; }
json answer_null(frame::App&, const frame::Invocation&, const Args&) { return nullptr; }

boost::asio::awaitable<json> download_and_install_android_update(frame::App&, const Args& a) {
  // Checks downloadUrl first, so a bad argument wins over the Android-only refusal.
  a.string("downloadUrl");
  throw frame::CommandError("Android update install is an Android-only concept");
  co_return nullptr;
}

// The declared size must stay equal to the number of entries listed below.
constexpr std::array<Command, 44> kCommands = {{
    {"get_settings", get_settings},
    {"save_settings", save_settings},
    {"store_cert_fingerprint", store_cert_fingerprint},
    {"get_cert_fingerprint", get_cert_fingerprint},
    {"accept_cert_fingerprint", accept_cert_fingerprint},
    {"save_credential", save_credential},
    {"load_credential", load_credential},
    {"delete_credential", delete_credential},
    {"ptt_start", ptt_start},
    {"ptt_stop", ptt_stop},
    {"ptt_set_key", ptt_set_key},
    {"ptt_get_key", ptt_get_key},
    {"ptt_listen_for_key", ptt_listen_for_key},
    {"open_devtools", open_devtools},
    {"update_tray_labels", update_tray_labels},
    {"is_autostarted", is_autostarted},
    {"read_clipboard_text", nullptr, nullptr, false, read_clipboard_text},
    {"get_system_idle_time", get_system_idle_time},
    {"shell_notification_state", shell_notification_state},
    {"grant_microphone_permission", grant_microphone_permission},
    {"report_microphone_access_granted", report_microphone_access_granted},
    {"get_microphone_permission_granted", get_microphone_permission_granted},
    {"set_speakerphone_on", set_speakerphone_on},
    {"is_speakerphone_on", is_speakerphone_on},
    {"is_ignoring_battery_optimizations", answer_true},
    {"request_ignore_battery_optimizations", answer_null},
    {"reset_audio_mode", answer_null},
    {"prime_call_audio_mode", answer_null},
    {"start_call_foreground_service", answer_null},
    {"stop_call_foreground_service", answer_null},
    {"get_current_fcm_token", answer_null},
    {"take_pending_push_target", answer_null},
    {"start_screenshare_audio_capture", start_screenshare_audio_capture},
    {"stop_screenshare_audio_capture", stop_screenshare_audio_capture},
    {"ws_connect", nullptr, ws_connect, true},
    {"ws_send", nullptr, ws_send, true},
    {"ws_disconnect", nullptr, ws_disconnect, true},
    {"start_livekit_proxy", nullptr, start_livekit_proxy},
    {"stop_livekit_proxy", nullptr, stop_livekit_proxy},
    {"upload_file_native", nullptr, upload_file_native},
    {"check_client_update", nullptr, check_client_update},
    {"download_and_install_update", nullptr, download_and_install_update},
    {"check_android_update", nullptr, check_android_update},
    {"download_and_install_android_update", nullptr, download_and_install_android_update},
}};

// The names grouped by length, so that a lookup compares only the few
// names of the right length.
constexpr std::size_t kMaxName = 40;
// Allows up to 8 commands per name length and names of up to kMaxName bytes. kByLength is built in
// constant evaluation, so going past either limit fails the build instead of writing out of range.
struct ByLength {
  std::array<std::array<const Command*, 8>, kMaxName + 1> entries{};
  std::array<std::uint8_t, kMaxName + 1> counts{};
};

constexpr ByLength group_by_length() {
  ByLength g;
  // Example: "ptt_stop" is 8 bytes, so it goes to entries[8] at the slot counts[8] held, and
  // counts[8] then grows by one.
  for (const auto& c : kCommands) g.entries[c.name.size()][g.counts[c.name.size()]++] = &c;
  return g;
}
constexpr ByLength kByLength = group_by_length();

const Command* find(std::string_view name) {
  // Longer names cannot be in the table and would index past the arrays. The empty name looks in
  // bucket 0, which holds no entries.
  if (name.size() > kMaxName) return nullptr;
  for (std::uint8_t i = 0; i < kByLength.counts[name.size()]; ++i) {
    if (kByLength.entries[name.size()][i]->name == name) return kByLength.entries[name.size()][i];
  }
  return nullptr;
}

}  // namespace

// Uses the same exact byte comparison as dispatch, so "Ptt_get_key" or a name with a trailing
// space is not a command.
bool is_command(std::string_view name) { return find(name) != nullptr; }

bool invoke_handler(frame::App& app, frame::Invocation& invocation) {
  const Command* command = find(invocation.command);
  if (!command) return false;
  // A deferred body answers for itself; only a throw is turned into a rejection here.
  if (command->deferred) {
    try {
      Args args(command->name, invocation.args, invocation.bytes_payload);
      command->deferred(app, invocation, args);
    } catch (const std::exception& e) {
      // The exception's text, for example an Args failure message, becomes the rejection text
      // unchanged.
      invocation.responder->reject(e.what());
    } catch (...) {
      // Non-standard exceptions carry no text, so the rejection only names the command.
      invocation.responder->reject("command " + invocation.command + " failed");
    }
    return true;
  }
  if (command->sync) {
    try {
      Args args(command->name, invocation.args, invocation.bytes_payload);
      // The body runs on the calling thread, and its return value resolves the call before
      // invoke_handler returns.
      invocation.responder->resolve(command->sync(app, invocation, args));
    } catch (const std::exception& e) {
      invocation.responder->reject(e.what());
    } catch (...) {
      invocation.responder->reject("command " + invocation.command + " failed");
    }
    return true;
  }
  // The whole invocation moves into a task; nothing waits for it. Commands
  // on WsState are started, in call order, on its one strand.
  boost::asio::any_io_executor executor = app.runtime().executor();
  if (command->on_ws_strand) {
    // Without a managed WsState the runtime executor is kept, and the body's own ws_state lookup
    // then rejects.
    if (auto ws = app.state<ws_proxy::WsState>()) executor = ws->command_executor(executor);
  }
  boost::asio::co_spawn(
      executor,
      [&app, command, inv = std::move(invocation)]() -> boost::asio::awaitable<void> {
        try {
          Args args(command->name, inv.args, inv.bytes_payload);
          inv.responder->resolve(co_await command->async(app, args));
        } catch (const std::exception& e) {
          inv.responder->reject(e.what());
        } catch (...) {
          inv.responder->reject("command " + inv.command + " failed");
        }
      },
      boost::asio::detached);
  // True here means only that the name was known; the answer may still be pending in the task.
  return true;
}

}  // namespace halvo::lib
