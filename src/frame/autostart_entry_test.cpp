/*
 * Checks that exec arguments are quoted and escaped for an autostart entry, and that a newline in
 * one is refused. It then checks that enabling writes a .desktop file under the XDG config
 * folder's autostart directory, and that disabling removes it.
 */
#include "frame/plugins/autostart_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace halvo::frame::plugins {

TEST(AutostartEntry, QuotesExecArguments) {
  EXPECT_EQ(AutostartEntry::quote_exec_argument("/opt/Halvo App/halvo"), "\"/opt/Halvo App/halvo\"");
  EXPECT_EQ(AutostartEntry::quote_exec_argument("/o$t/a\"b`c\\d"), "\"/o\\\\$t/a\\\\\"b\\\\`c\\\\\\d\"");
  EXPECT_EQ(AutostartEntry::quote_exec_argument("100%"), "\"100%%\"");
  EXPECT_THROW(AutostartEntry::quote_exec_argument("a\nExec=evil"), std::exception);
}

TEST(AutostartEntry, EnableWritesTheEntryAndDisableRemovesIt) {
  // A per-process folder under the temp directory stands in for XDG_CONFIG_HOME, so the entry is
  // written there and not into the user's own config.
  auto dir = std::filesystem::temp_directory_path() / ("halvo-autostart-" + std::to_string(::getpid()));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  AutostartEntry entry("com.halvo.client", "Halvo");
  EXPECT_FALSE(entry.enabled());
  entry.enable("/usr/bin/halvo", {"--autostarted"});
  EXPECT_TRUE(entry.enabled());
  std::ifstream in(dir / "autostart/com.halvo.client.desktop");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\nExec=\"/usr/bin/halvo\" \"--autostarted\"\n"), std::string::npos);
  // A bare program name, not an absolute path, is expected to throw.
  EXPECT_THROW(entry.enable("halvo", {}), std::exception);
  entry.disable();
  EXPECT_FALSE(entry.enabled());
  entry.disable();  // a second time is harmless
  std::filesystem::remove_all(dir);
}

}  // namespace halvo::frame::plugins
