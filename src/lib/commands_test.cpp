/*
 * Drives invoke_handler through a test App started with --autostarted and checks each answer. It
 * covers exact name matching, the argument error texts, bytes payloads and pending bodies. call
 * wraps each invocation in a Responder that fulfils a promise, so synchronous, deferred and
 * spawned asynchronous answers are all awaited the same way.
 */
#include "lib/commands.h"

#include "desktop/ptt_state.h"
#include "frame/app.h"

#include <gtest/gtest.h>

#include <future>

namespace halvo::lib {
namespace {

using nlohmann::json;

struct Answer {
  bool ok;
  json value;
};

// Invokes `command` and waits for its one answer; nullopt when the
// dispatcher did not know the name.
std::optional<Answer> call(frame::App& app, const std::string& command, json args, bool bytes = false) {
  // The promise is shared with the responder's callback, which may run on another thread after
  // invoke_handler has returned.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  frame::Invocation inv{"main", command, std::move(args), bytes,
                        std::make_shared<frame::Responder>([promise](bool ok, json v) {
                          promise->set_value({ok, std::move(v)});
                        })};
  if (!invoke_handler(app, inv)) return std::nullopt;
  inv.responder.reset();
  // The bounded wait turns a command that never answers into a failed expectation that names the
  // command.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
  return future.get();
}

class Commands : public ::testing::Test {
 protected:
  // Each test gets a fresh App whose arguments include --autostarted, which is why is_autostarted
  // answers true below.
  std::unique_ptr<frame::App> app = frame::App::for_tests({"--autostarted"});
};

TEST_F(Commands, NamesMatchExactly) {
  EXPECT_TRUE(is_command("ptt_get_key"));
  // A case change, a trailing space, a prefix, the empty name and a plugin-style name all miss, so
  // call returns nullopt for each.
  for (const char* name : {"Ptt_get_key", "ptt_get_key ", "ptt_get_ke", "", "plugin:window|show"}) {
    EXPECT_FALSE(call(*app, name, json::object())) << name;
  }
}

TEST_F(Commands, ArgumentRules) {
  // Seeds the key so a later ptt_get_key case can show that the five refused ptt_set_key calls
  // left it at 7.
  desktop::ptt_state().key.store(7);
  // The cases run in order against one App, so each ptt_get_key case depends on the ptt_set_key
  // cases before it.
  struct Case {
    const char* command;
    json args;
    bool ok;
    json value;
  } cases[] = {
      {"ptt_set_key", json::object(), false,
       "invalid args `vkCode` for command `ptt_set_key`: command ptt_set_key missing required key vkCode"},
      {"ptt_set_key",
       {{"vkCode", "65"}},
       false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid type: string \"65\", expected i32"},
      {"ptt_set_key",
       {{"vkCode", 65.0}},
       false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid type: floating point `65.0`, expected i32"},
      {"ptt_set_key",
       {{"vkCode", 2147483648LL}},
       false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid value: integer `2147483648`, expected i32"},
      {"ptt_set_key",
       {{"vkCode", -2147483649LL}},
       false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid value: integer `-2147483649`, expected i32"},
      {"ptt_get_key", json::object(), true, 7},  // the failed calls left the key alone
      {"ptt_set_key", {{"vkCode", -1}}, true, nullptr},
      {"ptt_get_key", json::object(), true, -1},
      {"ptt_set_key", {{"vkCode", 65}, {"extra", true}}, true, nullptr},
      {"ptt_get_key", json::object(), true, 65},
      {"set_speakerphone_on", json::object(), false,
       "invalid args `on` for command `set_speakerphone_on`: command set_speakerphone_on missing required key on"},
      {"set_speakerphone_on",
       {{"on", 1}},
       false,
       "invalid args `on` for command `set_speakerphone_on`: invalid type: integer `1`, expected a boolean"},
      {"set_speakerphone_on", {{"on", true}}, false, "Speakerphone routing is an Android-only concept"},
      {"is_speakerphone_on", json::object(), false, "Speakerphone routing is an Android-only concept"},
      {"is_ignoring_battery_optimizations", json::object(), true, true},
      {"take_pending_push_target", json::object(), true, nullptr},
      {"is_autostarted", json::object(), true, true},
      // A payload that is not an object has no keys.
      {"accept_cert_fingerprint", json::array({"h", "f"}), false,
       "invalid args `host` for command `accept_cert_fingerprint`: command accept_cert_fingerprint missing "
       "required key host"},
      // The optional password: null and absent are both "no value"; 5 is refused after the three strings.
      {"save_credential",
       {{"host", "h"}, {"username", "u"}, {"token", "t"}, {"password", 5}},
       false,
       "invalid args `password` for command `save_credential`: invalid type: integer `5`, expected a string"},
      {"save_credential",
       {{"host", "h"}, {"username", "u"}, {"password", nullptr}},
       false,
       "invalid args `token` for command `save_credential`: command save_credential missing required key token"},
      {"start_screenshare_audio_capture", {{"channel", "nonsense"}}, false, "invalid channel reference: \"nonsense\""},
      // Asynchronous commands take their arguments in their task.
      {"ws_send", json::object(), false,
       "invalid args `message` for command `ws_send`: command ws_send missing required key message"},
      {"download_and_install_android_update",
       {{"downloadUrl", "https://x"}},
       false,
       "Android update install is an Android-only concept"},
  };
  for (const auto& c : cases) {
    auto answer = call(*app, c.command, c.args);
    // A nullopt here would mean the dispatcher did not know a name in the table.
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer->value, c.value) << c.command << " " << c.args.dump();
  }
}

// With bytes_payload set, even the first required key fails with the bytes-payload message,
// whatever the binary content is.
TEST_F(Commands, BytesPayloadFailsEveryJsonArgument) {
  auto answer = call(*app, "ptt_set_key", json::binary({1, 2, 3}), true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value,
            "invalid args `vkCode` for command `ptt_set_key`: command ptt_set_key expected a value for key vkCode "
            "but the IPC call used a bytes payload");
  // An empty binary payload fails the same way, on save_credential's first key, host.
  auto optional = call(*app, "save_credential", json::binary({}), true);
  EXPECT_EQ(optional->value,
            "invalid args `host` for command `save_credential`: command save_credential expected a value for key "
            "host but the IPC call used a bytes payload");
}

// remoteHost is present, so the call gets past argument taking to the not-available error.
TEST_F(Commands, PendingBodiesSayTheyAreNotAvailable) {
  auto answer = call(*app, "start_livekit_proxy", {{"remoteHost", "media.example:443"}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "start_livekit_proxy is not available yet");
}

}  // namespace
}  // namespace halvo::lib
