#pragma once
// The fixed description of the program that the host hands to the frame at
// start-up: identity, windows, security policy, updater settings, capability
// set, embedded assets and the default window icon.
#include "frame/assets.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::frame {

struct Identity {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string description;
  std::string package_name;
  std::vector<std::string> authors;
};

struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the asset set
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool create_at_start = false;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool file_drops = true;
  std::string theme = "dark";
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key file, base64
  std::string windows_install_mode;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  UpdaterConfig updater;
  std::vector<std::string> bundle_icons;
  nlohmann::json capabilities;  // the capability set, resolved by the frame
  AssetSet assets;
  Icon default_window_icon;
};

}  // namespace halvo::frame
