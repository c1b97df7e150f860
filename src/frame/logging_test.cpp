/*
 * Checks log-filter parsing and lookup, the mapping of Qt categories to targets and log-style
 * parsing. It also checks that a logger obtained before install_logging writes nothing until
 * installation and then follows the filter.
 */
#include "frame/logging.h"

#include <gtest/gtest.h>

namespace halvo::frame {

using spdlog::level::level_enum;

TEST(LogFilter, DirectivesCoverSubModules) {
  auto f = parse_log_filter("warn,halvo_client_lib=debug,halvo_client_lib::ws_proxy=trace");
  EXPECT_TRUE(f.rejected.empty());
  EXPECT_EQ(f.level_for("halvo_client_lib::ws_proxy"), level_enum::trace);
  EXPECT_EQ(f.level_for("halvo_client_lib::ws_proxy::reader"), level_enum::trace);
  EXPECT_EQ(f.level_for("halvo_client_lib::livekit_proxy"), level_enum::debug);
  EXPECT_EQ(f.level_for("halvo_client_lib"), level_enum::debug);
  // A shared prefix that is not a module boundary does not count.
  EXPECT_EQ(f.level_for("halvo_client_library"), level_enum::warn);
  EXPECT_EQ(f.level_for("other"), level_enum::warn);
}

TEST(LogFilter, DefaultIsInfoAndBadDirectivesAreSetAside) {
  auto unset = parse_log_filter("");
  EXPECT_EQ(unset.level_for("halvo_client_lib::ws_proxy"), level_enum::info);

  // Spaces around items and around "=" are trimmed, and level names are case-insensitive. Each
  // unreadable item is kept in the order it was met.
  auto f = parse_log_filter("loud, a=noisy ,=debug, b = ERROR");
  EXPECT_EQ(f.rejected, (std::vector<std::string>{"loud", "a=noisy", "=debug"}));
  EXPECT_EQ(f.level_for("b::c"), level_enum::err);
  // The rejected "a=noisy" leaves no directive for "a", so the default info applies.
  EXPECT_EQ(f.level_for("a"), level_enum::info);
}

TEST(QtLogTarget, CategoriesBecomeTargetsUnderQt) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "qt"},
      {"default", "qt"},
      {"js", "qt::js"},
      {"qt.webenginecontext", "qt::webenginecontext"},
      {"qt.qpa.xcb", "qt::qpa::xcb"},
  };
  for (const auto& [category, target] : cases) EXPECT_EQ(qt_log_target(category), target) << category;
  LogFilter filter = parse_log_filter("info,qt=warn,qt::js=debug");
  // "qt.qpa.xcb" becomes "qt::qpa::xcb", whose longest covering directive is "qt=warn".
  EXPECT_EQ(filter.level_for(qt_log_target("qt.qpa.xcb")), level_enum::warn);
  EXPECT_EQ(filter.level_for(qt_log_target("js")), level_enum::debug);
}

TEST(LogStyle, KnownValuesOnly) {
  EXPECT_EQ(parse_log_style("always"), LogStyle::always);
  EXPECT_EQ(parse_log_style("never"), LogStyle::never);
  EXPECT_EQ(parse_log_style("auto"), LogStyle::automatic);
  EXPECT_FALSE(parse_log_style("sometimes"));
}

// This test relies on nothing earlier in the process having installed logging, since installation
// happens once and is never undone.
TEST(Logging, NothingIsWrittenBeforeInstallation) {
  auto log = logger("halvo_client_lib::test_module");
  EXPECT_FALSE(logging_installed());
  EXPECT_FALSE(log->should_log(level_enum::err));
  // With SPDLOG_LEVEL cleared, installation uses "info", so info passes and debug does not.
  unsetenv("SPDLOG_LEVEL");
  install_logging();
  EXPECT_TRUE(log->should_log(level_enum::info));
  EXPECT_FALSE(log->should_log(level_enum::debug));
  EXPECT_EQ(logger("halvo_client_lib::test_module"), log);
}

}  // namespace halvo::frame
