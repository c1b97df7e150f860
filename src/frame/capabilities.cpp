/*
 * Parses the capabilities config into the known operations, per-window grants, named scopes and
 * per-plugin scopes. check() then collects the grants matching an operation and window label into
 * a Permit. The Permit points into the set's scope maps, so it is only usable while that
 * CapabilitySet lives. admits_url and admits_path run one match over every collected scope and the
 * plugin scope, so a deny anywhere vetoes.
 */
#include "frame/capabilities.h"

namespace halvo::frame {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point per "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

Scope scope_from(const nlohmann::json& j) {
  Scope s;
  auto entries = [](const nlohmann::json& list) {
    std::vector<ScopeEntry> out;
    for (const auto& e : list) {
      ScopeEntry entry;
      // An entry without a key never matches through that key, since the url and path matchers
      // test for presence first.
      if (e.contains("url")) entry.url = e["url"].get<std::string>();
      if (e.contains("path")) entry.path = e["path"].get<std::string>();
      out.push_back(entry);
    }
    return out;
  };
  s.allow = entries(j.value("allow", nlohmann::json::array()));
  s.deny = entries(j.value("deny", nlohmann::json::array()));
  return s;
}

bool path_matches(const std::string& pattern, const std::filesystem::path& path, const std::filesystem::path& log_dir) {
  // Only these two path patterns are recognised; any other path string matches nothing.
  if (pattern == "**") return true;
  constexpr std::string_view kLog = "$APPLOG/**";
  if (pattern == kLog) {
    auto base = log_dir.lexically_normal();
    // A path equal to the folder gives ".", one outside it begins with "..", and one with no
    // common root gives an empty result; all three are refused.
    auto rel = path.lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
  }
  return false;
}

}  // namespace

template <typename Match>
bool Permit::admits(Match&& match) const {
  auto any = [&](const std::vector<ScopeEntry>& entries) {
    for (const auto& e : entries) {
      if (match(e)) return true;
    }
    return false;
  };
  bool allowed = false;
  for (const auto* s : scopes) {
    // A deny in any scope refuses at once, while an allow from any one scope is enough. With no
    // scopes and no plugin scope, nothing is admitted.
    if (any(s->deny)) return false;
    allowed = allowed || any(s->allow);
  }
  if (plugin_scope) {
    if (any(plugin_scope->deny)) return false;
    allowed = allowed || any(plugin_scope->allow);
  }
  return allowed;
}

bool Permit::admits_url(std::string_view url) const {
  return admits([&](const ScopeEntry& e) { return e.url && glob_match(*e.url, url); });
}

bool Permit::admits_path(const std::filesystem::path& raw, const std::filesystem::path& log_dir) const {
  // Relative paths are refused before normalising; normalising then folds ".." away, so the result
  // is judged by where it really points.
  if (!raw.is_absolute()) return false;
  auto path = raw.lexically_normal();
  return admits([&](const ScopeEntry& e) { return e.path && path_matches(*e.path, path, log_dir); });
}

CapabilitySet CapabilitySet::from_json(const nlohmann::json& config) {
  CapabilitySet set;
  // Operation names are stored as "group:name", so {"window":["close"]} becomes "window:close".
  for (const auto& [group, ops] : config.at("operations").items()) {
    for (const auto& op : ops) set.operations_.insert(group + ":" + op.get<std::string>());
  }
  for (const auto& c : config.at("capabilities")) {
    Capability cap;
    cap.windows = c.at("windows").get<std::vector<std::string>>();
    if (c.at("operations").is_string()) {
      // A string grants every operation only when it is exactly "*"; any other string grants none.
      cap.all = c.at("operations") == "*";
    } else {
      for (const auto& op : c.at("operations")) cap.operations.insert(op.get<std::string>());
    }
    const auto scoped = c.value("scoped", nlohmann::json::object());
    for (const auto& [op, id] : scoped.items()) cap.scoped[op] = id.dump();
    const auto scoped_only = c.value("scopedOnly", nlohmann::json::array());
    for (const auto& op : scoped_only) cap.scoped_only.insert(op.get<std::string>());
    set.capabilities_.push_back(std::move(cap));
  }
  const auto scopes = config.value("scopes", nlohmann::json::object());
  for (const auto& [id, s] : scopes.items()) set.scopes_[id] = scope_from(s);
  const auto plugin_scopes = config.value("pluginScopes", nlohmann::json::object());
  for (const auto& [plugin, s] : plugin_scopes.items()) {
    set.plugin_scopes_[plugin] = scope_from(s);
  }
  return set;
}

std::optional<Permit> CapabilitySet::check(std::string_view op, std::string_view label, bool app_origin) const {
  const std::string key(op);
  // Pages from another origin and unknown operations are refused before any grant is looked at.
  if (!app_origin || !operations_.contains(key)) return std::nullopt;
  Permit permit;
  bool granted = false;
  for (const auto& cap : capabilities_) {
    bool window = false;
    // A grant applies when any of its window globs matches the label and it names the operation or
    // grants all.
    for (const auto& pattern : cap.windows) window = window || glob_match(pattern, label);
    if (!window || !(cap.all || cap.operations.contains(key))) continue;
    granted = true;
    auto scoped = cap.scoped.find(key);
    if (scoped != cap.scoped.end()) {
      auto s = scopes_.find(scoped->second);
      // A scope id with no matching scope adds nothing, but the grant still counts as granted.
      if (s != scopes_.end()) permit.scopes.push_back(&s->second);
    }
    // The flag is set when this grant has no scope for the operation, or has one but does not mark
    // the operation as scoped-only.
    if (scoped == cap.scoped.end() || !cap.scoped_only.contains(key)) permit.any_unscoped_grant = true;
  }
  if (!granted) return std::nullopt;
  // The plugin is the text before the first ":"; a key with no ":" is used whole.
  auto plugin = plugin_scopes_.find(key.substr(0, key.find(':')));
  if (plugin != plugin_scopes_.end()) permit.plugin_scope = &plugin->second;
  return permit;
}

}  // namespace halvo::frame
