#pragma once
// Takes a command's arguments out of its JSON payload, one by one in the
// command's order; the first one that cannot be taken ends the command with
// "invalid args `key` for command `name`: detail".
#include "frame/command_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::lib {

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& payload, bool bytes_payload = false)
      : command_(command), payload_(payload), bytes_(bytes_payload) {}

  std::string string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::int32_t i32(std::string_view key) const;
  nlohmann::json any(std::string_view key) const;
  // A byte channel's reference: the string form "__CHANNEL__:<id>".
  std::uint64_t channel(std::string_view key) const;

 private:
  const nlohmann::json& take(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, const std::string& detail) const;

  std::string_view command_;
  const nlohmann::json& payload_;
  bool bytes_;
};

// How the JSON reader names a value it did not expect ("string \"65\"").
std::string describe_json(const nlohmann::json& value);

}  // namespace halvo::lib
