#pragma once
// The host's native logging: one spdlog logger per module target, all
// writing to standard error once `install_logging` has run. Before that,
// records are dropped, so nothing is written during early start-up.
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::frame {

// The logger for a module target such as "halvo_client_lib::ws_proxy".
// Safe to call from any thread, before or after installation.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

struct LogDirective {
  std::string target;  // empty: the default level
  spdlog::level::level_enum level;
};

struct LogFilter {
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::vector<LogDirective> directives;
  std::vector<std::string> rejected;  // directives that could not be read

  // The level for `target`: the directive with the longest target that is
  // the target itself or one of its parent modules ("a" covers "a::b").
  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Parses a comma-separated list of directives: "debug", "target=level".
LogFilter parse_log_filter(std::string_view text);

enum class LogStyle { automatic, always, never };
std::optional<LogStyle> parse_log_style(std::string_view text);

// Reads SPDLOG_LEVEL (default "info") and HALVO_LOG_STYLE from the
// environment and starts writing records. A second call changes nothing.
void install_logging();

// Whether install_logging has run.
bool logging_installed();

// The target under which a message of the toolkit's or the web engine's
// logging category `category` is written: "qt" for the default category,
// "qt::js" for "js" (the pages' console), "qt::webenginecontext" for
// "qt.webenginecontext", so that a directive "qt=warn" covers them all.
std::string qt_log_target(std::string_view category);

// Sends the toolkit's and the web engine's own messages through these
// loggers and their filter.
void route_qt_messages();

}  // namespace halvo::frame
