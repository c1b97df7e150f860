/*
 * Keeps a process-wide registry, behind one mutex, of loggers made on demand per target, all
 * sharing one distributing sink that stays empty until install_logging adds a colored stderr sink.
 * Levels come from a filter parsed from SPDLOG_LEVEL. Loggers made before installation start at
 * off and are re-leveled when it happens. A toolkit message handler forwards Qt messages into
 * loggers named by qt_log_target.
 */
#include "frame/logging.h"

#include <QtGlobal>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace halvo::frame {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
  };
  std::string lower(text);
  // Names match case-insensitively, so "ERROR" reads as err; the accepted spelling is "error", not
  // spdlog's "err".
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool covers(std::string_view directive, std::string_view target) {
  // A directive covers a target only as a whole prefix ending at a module boundary: "a" covers "a"
  // and "a::b" but not "ab".
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  LogFilter filter;
  bool installed = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const LogDirective* best = nullptr;
  for (const auto& d : directives) {
    // The longest covering target wins whatever the order: with "a=debug,a::b=trace", "a::b::c"
    // gets trace. Among equal targets the first one seen is kept, since the comparison is strict.
    if (covers(d.target, target) && (!best || d.target.size() > best->target.size())) best = &d;
  }
  return best ? best->level : default_level;
}

LogFilter parse_log_filter(std::string_view text) {
  LogFilter filter;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    // Empty items from ",," or a trailing comma are dropped by the check below.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare level sets the default; with several, the last one wins.
      if (auto level = parse_level(item)) {
        filter.default_level = *level;
      } else {
        filter.rejected.emplace_back(item);
      }
      continue;
    }
    auto target = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    // An empty target or an unknown level sets the whole trimmed item aside, as with "=debug" or
    // "a=noisy".
    if (target.empty() || !level) {
      filter.rejected.emplace_back(item);
      continue;
    }
    filter.directives.push_back({std::string(target), *level});
  }
  return filter;
}

std::optional<LogStyle> parse_log_style(std::string_view text) {
  if (text == "auto") return LogStyle::automatic;
  if (text == "always") return LogStyle::always;
  if (text == "never") return LogStyle::never;
  return std::nullopt;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(std::string(target));
  if (it != r.loggers.end()) return it->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  // Before installation the level is off, so should_log is false and every record is dropped.
  created->set_level(r.installed ? r.filter.level_for(target) : spdlog::level::off);
  r.loggers.emplace(std::string(target), created);
  return created;
}

void install_logging() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.installed) return;
  const char* level_env = std::getenv("SPDLOG_LEVEL");
  r.filter = parse_log_filter(level_env ? level_env : "info");
  const char* style_env = std::getenv("HALVO_LOG_STYLE");
  // An unset HALVO_LOG_STYLE means automatic; an unknown value leaves style empty, which keeps the
  // automatic mode below and is warned about afterwards.
  auto style = style_env ? parse_log_style(style_env) : std::optional<LogStyle>(LogStyle::automatic);
  auto mode = spdlog::color_mode::automatic;
  if (style == LogStyle::always) mode = spdlog::color_mode::always;
  if (style == LogStyle::never) mode = spdlog::color_mode::never;
  r.sink->add_sink(std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode));
  r.installed = true;
  // Loggers handed out before installation were left at off, so each one now gets the filter's
  // level.
  for (auto& [name, log] : r.loggers) log->set_level(r.filter.level_for(name));
  // Report what could not be read once, then carry on with the rest.
  auto self = std::make_shared<spdlog::logger>("halvo_client_lib::logging", r.sink);
  for (const auto& bad : r.filter.rejected) self->warn("ignoring unreadable log directive \"{}\"", bad);
  if (style_env && !style) self->warn("ignoring unknown log style \"{}\"", style_env);
}

bool logging_installed() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.installed;
}

std::string qt_log_target(std::string_view category) {
  if (category.empty() || category == "default") return "qt";
  // Only a leading "qt." is dropped, and each remaining dot becomes "::", so "qt.qpa.xcb" becomes
  // "qt::qpa::xcb".
  if (category.starts_with("qt.")) category.remove_prefix(3);
  std::string target = "qt";
  while (!category.empty()) {
    auto dot = category.find('.');
    target += "::";
    target += category.substr(0, dot);
    category = dot == std::string_view::npos ? std::string_view{} : category.substr(dot + 1);
  }
  return target;
}

namespace {

void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  spdlog::level::level_enum level = spdlog::level::info;
  switch (type) {
    case QtDebugMsg:
      level = spdlog::level::debug;
      break;
    case QtInfoMsg:
      level = spdlog::level::info;
      break;
    case QtWarningMsg:
      level = spdlog::level::warn;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      level = spdlog::level::err;
      break;
  }
  try {
    // A null category is treated as the default one; any exception from logging is swallowed
    // because this runs inside the toolkit's message handler.
    logger(qt_log_target(context.category ? context.category : ""))->log(level, "{}", text.toStdString());
  } catch (...) {
  }
  // A fatal message ends the program, as the toolkit's own handler does.
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

void route_qt_messages() { qInstallMessageHandler(forward_qt_message); }

}  // namespace halvo::frame
