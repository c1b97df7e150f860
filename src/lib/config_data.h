#pragma once
// The build-time configuration, compiled in from config/ and assets/icons/.
#include <cstdint>
#include <span>
#include <string_view>

namespace halvo::lib::config_data {

std::string_view app_json();
std::string_view capabilities_json();
std::string_view updater_public_key();
std::span<const std::uint8_t> default_window_icon();  // 32 x 32 RGBA

}  // namespace halvo::lib::config_data
