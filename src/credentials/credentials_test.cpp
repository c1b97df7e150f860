// Runs against a real Secret Service; without one it is skipped, except
// under CI=true, where a missing one fails the run. For a private one:
//   dbus-run-session -- sh -c 'export HOME=$(mktemp -d);
//     echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null;
//     exec ./credentials_test'
#include "credentials/credentials.h"

#include "frame/command_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace halvo::credentials {
namespace {

using nlohmann::json;

// Under CI the Secret Service is part of the test set-up: its absence is a
// failure, never a reason to skip.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

#define HALVO_NEED_SECRET_SERVICE(why)                                   \
  do {                                                                   \
    if (in_ci()) FAIL() << "no Secret Service under CI=true: " << (why); \
    GTEST_SKIP() << (why);                                               \
  } while (0)

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never autolaunch a bus: that could reach a keyring outside the test's.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      HALVO_NEED_SECRET_SERVICE("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS unset)");
    vault_ = platform::make_credential_vault();
    try {
      vault_->read(credential_target("probe.invalid"));
    } catch (const platform::VaultError& e) {
      HALVO_NEED_SECRET_SERVICE(std::string("no usable Secret Service here (") + e.what() + ")");
    }
    // Hosts of this run only, so that runs never see each other's entries.
    host_ = "test-" + std::to_string(std::random_device{}()) + ".example";
  }
  void TearDown() override {
    if (!vault_ || host_.empty()) return;
    for (const auto& h : created_) {
      try {
        vault_->remove(credential_target(h));
      } catch (const platform::VaultError&) {
      }
    }
  }
  std::string host(const std::string& suffix = "") {
    created_.push_back(host_ + suffix);
    return created_.back();
  }
  template <typename F>
  std::string error_of(F f) {
    try {
      f();
    } catch (const frame::CommandError& e) {
      return e.what();
    }
    return "<no error>";
  }

  std::unique_ptr<platform::CredentialVault> vault_;
  std::string host_;
  std::vector<std::string> created_;
};

TEST_F(CredentialsTest, SaveLoadReplaceDelete) {
  const auto h = host();
  EXPECT_EQ(load_credential(*vault_, h), nullptr);
  EXPECT_EQ(delete_credential(*vault_, h), nullptr);

  EXPECT_EQ(save_credential(*vault_, h, "alice", "tok1", std::string("pw")), nullptr);
  EXPECT_EQ(vault_->read(credential_target(h)), R"({"password":"pw","token":"tok1","username":"alice"})");
  EXPECT_EQ(load_credential(*vault_, h), (json{{"username", "alice"}, {"token", "tok1"}, {"password", "pw"}}));

  // A second save replaces the entry; without a password there is no member.
  EXPECT_EQ(save_credential(*vault_, h, "bob", "", std::nullopt), nullptr);
  const auto loaded = load_credential(*vault_, h);
  EXPECT_EQ(loaded, (json{{"username", "bob"}, {"token", ""}}));
  EXPECT_FALSE(loaded.contains("password"));

  // An empty password is kept as such; a port makes another entry.
  const auto with_port = host(":8443");
  save_credential(*vault_, with_port, "carol", "t", std::string(""));
  EXPECT_EQ(load_credential(*vault_, with_port), (json{{"username", "carol"}, {"token", "t"}, {"password", ""}}));
  EXPECT_EQ(load_credential(*vault_, h)["username"], "bob");

  EXPECT_EQ(delete_credential(*vault_, h), nullptr);
  EXPECT_EQ(load_credential(*vault_, h), nullptr);
  EXPECT_EQ(load_credential(*vault_, with_port)["username"], "carol");
}

TEST_F(CredentialsTest, BlobsWrittenByOthersAreCheckedNotRepaired) {
  struct Case {
    std::string blob;
    std::string result;  // the loaded record's dump or the error's beginning
  };
  const Case cases[] = {
      {R"({"username":"u","token":"t","password":5,"extra":[1]})", R"({"token":"t","username":"u"})"},
      {R"({"username":"u","token":"t","password":"p"})", R"({"password":"p","token":"t","username":"u"})"},
      {"{\"username\":\"u\xff\"}", "credential blob is not valid UTF-8: "},
      {"{oops", "credential blob is not valid JSON: "},
      {R"(["username","token"])", "credential blob missing 'username' field"},
      {R"({"token":"t"})", "credential blob missing 'username' field"},
      {R"({"username":"u","token":7})", "credential blob missing 'token' field"},
  };
  const auto h = host();
  for (const auto& c : cases) {
    vault_->write(credential_target(h), c.blob);
    std::string got;
    try {
      got = load_credential(*vault_, h).dump();
    } catch (const frame::CommandError& e) {
      got = e.what();
    }
    EXPECT_TRUE(got.starts_with(c.result)) << c.blob << " -> " << got;
  }
}

TEST_F(CredentialsTest, EmptyArgumentsAreRefusedFirst) {
  EXPECT_EQ(error_of([&] { save_credential(*vault_, "", "", "t", std::nullopt); }), "host must not be empty");
  EXPECT_EQ(error_of([&] { save_credential(*vault_, host(), "", "t", std::nullopt); }), "username must not be empty");
  EXPECT_EQ(error_of([&] { load_credential(*vault_, ""); }), "host must not be empty");
  EXPECT_EQ(error_of([&] { delete_credential(*vault_, ""); }), "host must not be empty");
}

}  // namespace
}  // namespace halvo::credentials
