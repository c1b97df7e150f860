/*
 * Reads typed arguments of an IPC command from its JSON payload, turning every mismatch into a
 * CommandError that names the key and the command. take is the single entry point for required
 * keys and rejects bytes payloads, missing keys and non-object payloads. The typed readers then
 * check type and range, using describe_json to name what was found.
 */
#include "lib/args.h"

#include <charconv>
#include <limits>

namespace halvo::lib {

// Describes a value for error text: strings are shown JSON-quoted, numbers by their dumped text,
// and arrays and objects only by kind.
std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: {
      std::string text = value.dump();
      // Float text with neither a point nor an exponent gets ".0", so it cannot read as an
      // integer.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

void Args::fail(std::string_view key, const std::string& detail) const {
  throw frame::CommandError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                            "`: " + detail);
}

const nlohmann::json& Args::take(std::string_view key) const {
  if (bytes_) {
    fail(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  if (!payload_.is_object())
    fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  auto it = payload_.find(key);
  if (it == payload_.end()) fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  return *it;
}

std::string Args::string(std::string_view key) const {
  const auto& v = take(key);
  if (!v.is_string()) fail(key, "invalid type: " + describe_json(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::optional_string(std::string_view key) const {
  // A bytes payload fails here just as in the required readers, through take.
  if (bytes_) take(key);  // a bytes payload fails every JSON argument
  // Unlike take, a non-object payload, a missing key or a null gives nothing instead of an error.
  if (!payload_.is_object()) return std::nullopt;
  auto it = payload_.find(key);
  if (it == payload_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(key, "invalid type: " + describe_json(*it) + ", expected a string");
  return it->get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const auto& v = take(key);
  if (!v.is_boolean()) fail(key, "invalid type: " + describe_json(v) + ", expected a boolean");
  return v.get<bool>();
}

std::int32_t Args::i32(std::string_view key) const {
  const auto& v = take(key);
  // Non-negative integers may be stored unsigned by the JSON library, so this branch bounds them
  // from above only; for example, 2147483648 fails.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      fail(key, "invalid value: integer `" + v.dump() + "`, expected i32");
    }
    return static_cast<std::int32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // Signed values are bounded on both sides; for example, -2147483649 fails.
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
      fail(key, "invalid value: integer `" + v.dump() + "`, expected i32");
    }
    return static_cast<std::int32_t>(n);
  }
  fail(key, "invalid type: " + describe_json(v) + ", expected i32");
}

nlohmann::json Args::any(std::string_view key) const { return take(key); }

std::uint64_t Args::channel(std::string_view key) const {
  const auto& v = take(key);
  if (!v.is_string()) fail(key, "invalid type: " + describe_json(v) + ", expected a string");
  const auto& text = v.get_ref<const std::string&>();
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  std::uint64_t id = 0;
  // Only "__CHANNEL__:" followed by decimal digits up to the end is accepted, so "__CHANNEL__:42"
  // gives 42. An empty id, trailing text, a sign or a value above the 64-bit range falls through
  // to the throw.
  if (text.starts_with(kPrefix)) {
    const char* first = text.data() + kPrefix.size();
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, id);
    if (ec == std::errc() && ptr == last && first != last) return id;
  }
  throw frame::CommandError("invalid channel reference: " + v.dump());
}

}  // namespace halvo::lib
