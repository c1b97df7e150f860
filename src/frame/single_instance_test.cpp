/*
 * Checks the single-instance claim and the handover. A held claim with nothing listening yields
 * owner_unresponsive and no claim, and a released claim is taken by the next check. The handover
 * message is one JSON line, and only well-formed lines parse. The runtime folder falls back to a
 * private folder under the cache home; that folder is made private again after being opened up,
 * and is refused when it is a link or belongs to another user.
 */
#include "frame/plugins/single_instance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace halvo::frame::plugins {

TEST(SingleInstance, OneClaimUntilReleasedAndNoProfileBesideASilentOwner) {
  // The process id in the folder name keeps test runs in parallel apart.
  auto folder = std::filesystem::temp_directory_path() / ("halvo-claim-" + std::to_string(::getpid()));
  SingleInstanceClaim owner(folder, "com.halvo.client-test");
  ASSERT_TRUE(owner.try_take());

  // The owner holds the claim but nothing answers on its socket: a later
  // launch waits out its patience and does not take the claim.
  auto check = check_single_instance(folder, "com.halvo.client-test", handover_message("/", {"halvo"}),
                                     std::chrono::milliseconds(300));
  EXPECT_EQ(check.role, InstanceRole::owner_unresponsive);
  EXPECT_EQ(check.claim, nullptr);

  // Once released, the claim is taken by the next check, which returns it held.
  owner.release();
  auto after = check_single_instance(folder, "com.halvo.client-test", handover_message("/", {"halvo"}),
                                     std::chrono::milliseconds(300));
  EXPECT_EQ(after.role, InstanceRole::first);
  ASSERT_NE(after.claim, nullptr);
  EXPECT_TRUE(after.claim->held());
  // The claim is dropped before its folder is removed.
  after.claim.reset();
  std::filesystem::remove_all(folder);
}

TEST(SingleInstance, HandoverMessageIsOneJsonLine) {
  auto message = handover_message("/home/u", {"/usr/bin/halvo", "--autostarted", "line\nbreak"});
  EXPECT_EQ(message.back(), '\n');
  // The only newline is the terminator; the newline inside the argument is escaped within the JSON
  // string.
  EXPECT_EQ(message.find('\n'), message.size() - 1);
  auto parsed = nlohmann::json::parse(message);
  EXPECT_EQ(parsed["args"][2], "line\nbreak");
}

TEST(SingleInstance, ReadsOnlyWellFormedHandovers) {
  struct Case {
    std::string line;
    bool read;
  };
  // Both fields are required with exact types, cwd a string and args an array of strings only; a
  // non-object or an unparseable line gives nothing.
  const Case cases[] = {
      {R"({"cwd":"/home/u","args":["/usr/bin/halvo","--autostarted"]})", true},
      {R"({"cwd":"/","args":[]})", true},
      {R"({"cwd":1})", false},
      {R"({"cwd":"/","args":"halvo"})", false},
      {R"({"cwd":"/","args":["halvo",2]})", false},
      {R"({"args":["halvo"]})", false},
      {R"(["/", ["halvo"]])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_handover(c.line);
    EXPECT_EQ(parsed.has_value(), c.read) << c.line;
  }
  auto parsed = parse_handover(handover_message("/home/u", {"/usr/bin/halvo", "--autostarted"}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->cwd, "/home/u");
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"/usr/bin/halvo", "--autostarted"}));
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Only the name pointer is kept, so the name must outlive the object, as string literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the earlier value, or unsets the variable when it had none.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SingleInstance, WithoutARuntimeFolderTheClaimLivesInAPrivateFolderOfTheUser) {
  auto home = std::filesystem::temp_directory_path() / ("halvo-home-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  {
    // With no XDG_RUNTIME_DIR and no XDG_CACHE_HOME, the cache home is HOME/.cache.
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    ScopedEnv home_env("HOME", home.c_str());
    auto folder = runtime_folder("com.halvo.client");
    EXPECT_EQ(folder, home / ".cache" / "com.halvo.client-runtime");
    struct stat st {};
    // lstat is used so that a link standing in the folder's place is seen as a link.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // Opened up by someone: made private again.
    ::chmod(folder.c_str(), 0755);
    runtime_folder("com.halvo.client");
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link in its place, or a folder of another user, is refused.
    std::filesystem::remove(folder);
    std::filesystem::create_directory_symlink(home, folder);
    EXPECT_THROW(runtime_folder("com.halvo.client"), std::runtime_error);
    std::filesystem::remove(folder);
    // Changing a folder's owner needs root, so this case runs only as root.
    if (::geteuid() == 0) {
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      EXPECT_THROW(runtime_folder("com.halvo.client"), std::runtime_error);
    }
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    // A set XDG_RUNTIME_DIR is returned unchanged.
    EXPECT_EQ(runtime_folder("com.halvo.client"), std::filesystem::path("/run/user/4242"));
  }
  std::filesystem::remove_all(home);
}

}  // namespace halvo::frame::plugins
