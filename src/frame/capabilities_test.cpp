/*
 * Checks glob matching on its own. It then loads the shipped capabilities config and checks which
 * operations each window label is granted, and how the http, file and opener permits admit URLs
 * and paths.
 */
#include "frame/capabilities.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvo::frame {
namespace {

// Reads the config from the source tree, so these expectations follow that file's contents.
CapabilitySet shipped() {
  std::ifstream in(HALVO_SOURCE_DIR "/config/capabilities.json");
  return CapabilitySet::from_json(nlohmann::json::parse(in));
}

}  // namespace

TEST(Glob, StarMatchesAnyRun) {
  EXPECT_TRUE(glob_match("toast-*", "toast-3"));
  EXPECT_TRUE(glob_match("toast-*", "toast-clear-all"));
  EXPECT_TRUE(glob_match("toast-*", "toast-"));
  EXPECT_FALSE(glob_match("toast-*", "main"));
  // A "*" spans ":" and "/", so the host pattern also swallows the port and path.
  EXPECT_TRUE(glob_match("https://*:*", "https://chat.example:8443/api"));
  EXPECT_FALSE(glob_match("https://*", "http://chat.example/"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  // Fails because the final "c" must match the last character of the text.
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
}

TEST(Capabilities, GrantsByWindowLabel) {
  auto set = shipped();
  struct Case {
    const char* op;
    const char* label;
    bool allowed;
  } cases[] = {
      {"window:set_focus", "main", true},          {"window:set_min_size", "main", true},
      {"window:set_focus", "media-viewer", true},  {"window:set_focus", "toast-3", false},
      {"window:close", "toast-3", true},           {"window:close", "toast-clear-all", true},
      {"event:listen", "toast-clear-all", true},   {"webview:set_zoom", "toast-7", true},
      {"fs:write_text_file", "toast-7", false},    {"window:set_focus", "unknown-window", false},
      {"window:no_such_operation", "main", false},
  };
  // Every case is asked as an app-origin page, so only the window label and the operation decide.
  for (const auto& c : cases) {
    EXPECT_EQ(set.check(c.op, c.label, true).has_value(), c.allowed) << c.op << " from " << c.label;
  }
  // A page of an outside origin (an embedded player) holds no grant at all.
  EXPECT_FALSE(set.check("event:emit", "main", false));
}

TEST(Capabilities, ScopesOfHttpFilesAndOpener) {
  auto set = shipped();
  const std::filesystem::path logs = "/home/u/.local/state/com.halvo.client/logs";

  auto http = set.check("http:fetch", "main", true);
  ASSERT_TRUE(http);
  EXPECT_TRUE(http->admits_url("https://chat.example/api/v1/health"));
  EXPECT_TRUE(http->admits_url("https://10.0.0.5:8443/x"));
  EXPECT_FALSE(http->admits_url("http://chat.example/"));

  auto text = set.check("fs:write_text_file", "main", true);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->admits_path(logs / "client-logs/2026-12-15.jsonl", logs));
  EXPECT_FALSE(text->admits_path("/home/u/.bashrc", logs));
  // Normalising turns this into /home/u/.bashrc, which lies outside the log folder.
  EXPECT_FALSE(text->admits_path(logs / "../../../../.bashrc", logs));
  EXPECT_FALSE(text->admits_path("client-logs/x.jsonl", logs));  // relative paths never
  // The folder itself gives a relative path of "." and is refused.
  EXPECT_FALSE(text->admits_path(logs, logs));                   // the folder itself is not inside it

  auto whole = set.check("fs:write_file", "main", true);
  ASSERT_TRUE(whole);
  // The plain file-write operation admits paths outside the log folder, such as the Downloads
  // folder.
  EXPECT_TRUE(whole->admits_path("/home/u/Downloads/photo.png", logs));

  auto opener = set.check("opener:open_url", "main", true);
  ASSERT_TRUE(opener);
  EXPECT_TRUE(opener->admits_url("mailto:someone@example.org"));
  EXPECT_TRUE(opener->admits_url("tel:+123"));
  EXPECT_TRUE(opener->admits_url("https://example.org/page"));
  EXPECT_FALSE(opener->admits_url("file:///etc/passwd"));
  EXPECT_FALSE(opener->admits_url("javascript:alert(1)"));
}

}  // namespace halvo::frame
