#pragma once
// Which framework and plugin operations each window may invoke, and on which
// URLs and paths the scoped ones may act. Fixed at build time.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::frame {

// A glob where "*" stands for any run of characters (also "/" and ":").
bool glob_match(std::string_view pattern, std::string_view text);

struct ScopeEntry {
  std::optional<std::string> url;
  std::optional<std::string> path;  // "**" is every path; "$APPLOG/**" every path in the log folder
};

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// What a permitted operation may act on: the scopes of its matching grants
// together with its plugin's scope.
struct Permit {
  std::vector<const Scope*> scopes;
  bool any_unscoped_grant = false;
  const Scope* plugin_scope = nullptr;

  // An URL is admitted when some allowed entry matches and no denied one does.
  bool admits_url(std::string_view url) const;
  // A path is admitted the same way; `log_dir` stands in for $APPLOG. The
  // path must be absolute; it is normalised first, so ".." cannot leave a
  // folder.
  bool admits_path(const std::filesystem::path& path, const std::filesystem::path& log_dir) const;

 private:
  template <typename Match>
  bool admits(Match&& match) const;
};

class CapabilitySet {
 public:
  static CapabilitySet from_json(const nlohmann::json& config);

  // Whether operation "group:name" exists at all.
  bool known(std::string_view op) const { return operations_.contains(std::string(op)); }
  // The permit for `op` from a page of the window `label`; nullopt when no
  // grant matches. Only the application's own pages hold grants.
  std::optional<Permit> check(std::string_view op, std::string_view label, bool app_origin) const;

 private:
  struct Capability {
    std::vector<std::string> windows;
    bool all = false;
    std::set<std::string> operations;
    std::map<std::string, std::string> scoped;  // op -> scope id
    std::set<std::string> scoped_only;
  };
  std::set<std::string> operations_;
  std::vector<Capability> capabilities_;
  std::map<std::string, Scope> scopes_;
  std::map<std::string, Scope> plugin_scopes_;
};

}  // namespace halvo::frame
