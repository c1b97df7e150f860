/*
 * Builds the fixed application context from the embedded configuration JSON, the capabilities
 * JSON, the updater key and the default icon. Required keys are read with at(), so a missing key
 * or a wrong type throws from the JSON library. Optional window fields fall back to defaults.
 */
#include "lib/app_context.h"

#include "lib/config_data.h"

#include <stdexcept>

namespace halvo::lib {
namespace {

// Joins the directive strings with "; "; an empty list gives an empty policy.
std::string join_policy(const nlohmann::json& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.get<std::string>();
  }
  return out;
}

frame::WindowConfig window_from(const nlohmann::json& w) {
  frame::WindowConfig c;
  c.label = w.at("label");
  c.url = w.at("url");
  c.title = w.value("title", "");
  // Width and height default to WindowConfig's own values, and the minimums default to 0.
  c.width = w.value("width", c.width);
  c.height = w.value("height", c.height);
  c.min_width = w.value("minWidth", 0);
  c.min_height = w.value("minHeight", 0);
  c.create_at_start = w.value("create", false);
  c.center = w.value("center", false);
  c.visible = w.value("visible", true);
  c.decorations = w.value("decorations", true);
  c.shadow = w.value("shadow", true);
  c.resizable = w.value("resizable", true);
  c.maximizable = w.value("maximizable", true);
  c.minimizable = w.value("minimizable", true);
  c.closable = w.value("closable", true);
  c.focus = w.value("focus", true);
  c.file_drops = w.value("dragDropEnabled", true);
  c.theme = w.value("theme", "dark");
  return c;
}

}  // namespace

frame::AppContext build_app_context(frame::AssetSet assets) {
  const auto config = nlohmann::json::parse(config_data::app_json());
  frame::AppContext ctx;
  // Every identity field is required, and authors must be a list of strings.
  const auto& id = config.at("identity");
  ctx.identity = {id.at("productName"), id.at("identifier"),  id.at("version"),
                  id.at("description"), id.at("packageName"), id.at("authors").get<std::vector<std::string>>()};
  for (const auto& w : config.at("windows")) ctx.windows.push_back(window_from(w));
  ctx.content_security_policy = join_policy(config.at("security").at("csp"));
  const auto& updater = config.at("plugins").at("updater");
  ctx.updater.endpoints = updater.at("endpoints").get<std::vector<std::string>>();
  ctx.updater.public_key = config_data::updater_public_key();
  ctx.updater.windows_install_mode = updater.at("windows").at("installMode");
  ctx.bundle_icons = config.at("bundle").at("icons").get<std::vector<std::string>>();
  ctx.capabilities = nlohmann::json::parse(config_data::capabilities_json());
  ctx.assets = assets;
  auto icon = config_data::default_window_icon();
  // The icon bytes are taken as a 32 by 32 RGBA image and copied into the vector.
  ctx.default_window_icon = {32, 32, std::vector<std::uint8_t>(icon.begin(), icon.end())};
  return ctx;
}

}  // namespace halvo::lib
