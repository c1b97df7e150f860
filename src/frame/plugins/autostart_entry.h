#pragma once
// Start at sign-in on Linux desktops: an XDG autostart entry in
// $XDG_CONFIG_HOME/autostart named after the identifier.
#include <filesystem>
#include <string>
#include <vector>

namespace halvo::frame::plugins {

class AutostartEntry {
 public:
  AutostartEntry(std::string identifier, std::string name);

  std::filesystem::path path() const;
  bool enabled() const;
  // Writes the entry atomically; `executable` must be absolute.
  void enable(const std::string& executable, const std::vector<std::string>& args) const;
  void disable() const;

  // One argument of an Exec line, quoted as desktop entries require.
  static std::string quote_exec_argument(const std::string& arg);
  std::string contents(const std::string& executable, const std::vector<std::string>& args) const;

 private:
  std::string identifier_;
  std::string name_;
};

}  // namespace halvo::frame::plugins
