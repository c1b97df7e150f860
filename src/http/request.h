#pragma once
// The request as the page described it, read and checked before anything
// goes out.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::http {

struct Request {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::uint64_t> body_length;  // the body comes in pieces by "fetch_send"
  bool server_trust = false;
};

inline constexpr const char* kRidError = "missing or invalid `rid`: an integer is required";

// Throws frame::CommandError with the text the page receives.
Request parse_request(const nlohmann::json& request);
std::optional<std::int64_t> rid_of(const nlohmann::json& args);
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);
// The base64 text under `key`, decoded; throws when missing or malformed.
std::string decode_base64_member(const nlohmann::json& object, std::string_view key, std::string_view where = "");

// Header bytes are Latin-1: each byte is one character of the page's text.
std::string latin1_to_utf8(std::string_view bytes);
std::string duration_text(std::chrono::milliseconds d);

}  // namespace halvo::http
