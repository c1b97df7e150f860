/*
 * Writes, checks and removes a Linux XDG autostart desktop entry for one identifier. path() picks
 * the folder from XDG_CONFIG_HOME when it is absolute, else HOME/.config, else /tmp/.config, and
 * enabled(), enable() and disable() recompute it on each call. enable() builds the text through
 * contents(), which quotes the executable and each argument with quote_exec_argument(), and writes
 * it atomically. Write and removal failures come back as CommandError.
 */
#include "frame/plugins/autostart_entry.h"

#include "base/atomic_file.h"
#include "frame/command_error.h"

#include <unistd.h>
#include <cstdlib>
#include <fstream>

namespace halvo::frame::plugins {

AutostartEntry::AutostartEntry(std::string identifier, std::string name)
    : identifier_(std::move(identifier)), name_(std::move(name)) {}

std::filesystem::path AutostartEntry::path() const {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, and an empty
  // HOME falls back to /tmp.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
  }
  return base / "autostart" / (identifier_ + ".desktop");
}

bool AutostartEntry::enabled() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(path(), ec);
}

std::string AutostartEntry::quote_exec_argument(const std::string& arg) {
  // Inside double quotes, `"`, backquote, `$` and `\` take a backslash;
  // a desktop file's string value then escapes every backslash once more,
  // and a literal "%" is written "%%".
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    // Each key of a desktop entry must fit on one line, so a line break cannot be quoted and is
    // refused instead.
    if (c == '\n' || c == '\r') throw CommandError("an autostart argument cannot hold a line break");
    quoted += c;
  }
  return quoted + "\"";
}

std::string AutostartEntry::contents(const std::string& executable, const std::vector<std::string>& args) const {
  std::string exec = quote_exec_argument(executable);
  for (const auto& a : args) exec += " " + quote_exec_argument(a);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

void AutostartEntry::enable(const std::string& executable, const std::vector<std::string>& args) const {
  if (!std::filesystem::path(executable).is_absolute()) throw CommandError("the executable path must be absolute");
  try {
    base::write_file_atomically(path(), contents(executable, args), 0644);
  } catch (const base::AtomicWriteError& e) {
    throw CommandError(e.what());
  }
}

void AutostartEntry::disable() const {
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  // Removing an entry that does not exist sets no error, so disabling twice succeeds.
  if (ec) throw CommandError("failed to remove " + path().string() + ": " + ec.message());
}

}  // namespace halvo::frame::plugins
