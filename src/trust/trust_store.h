#pragma once
// The trust store "certs.json" in the application data folder: server
// authority -> trusted fingerprint. Entries are added or replaced, never
// deleted; a value that is not a string counts as no entry.
//
// Port 443 is the default port of a wss:// URL, so "host:443" and "host"
// name the same server. Reads look up the key exactly as given first and,
// when that holds no entry, the other form of the same address; writes use
// the key exactly as given.
//
// Failures throw frame::CommandError with the text the page receives.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::trust {

inline constexpr const char* kCertsFile = "certs.json";

// The trust-store key of a WebSocket URL: the text after "wss://" up to
// the first "/", unchanged.
std::string host_from_ws_url(std::string_view url);

// The other written form of `key` for port 443: "host:443" <-> "host".
// Nothing for keys with another port or whose form is ambiguous.
std::optional<std::string> alternate_key(std::string_view key);

// The media relay's key for its remote host: one trailing ":443" removed.
std::string relay_key_from_remote_host(std::string_view remote_host);

enum class TofuVerdict { trusted, trusted_first_use, mismatch };
struct TofuOutcome {
  TofuVerdict verdict;
  std::string message;  // with mismatch: the text the page receives
};

// The trust check of a presented certificate: trusted when it is the stored
// one, trusted on first use (recorded under `host`) when none is stored,
// mismatch when another is. Throws frame::CommandError when the store fails.
TofuOutcome tofu_verdict(const std::filesystem::path& data_dir, const std::string& host,
                         const std::string& fingerprint);

// "trusted" or "trusted_first_use" (recording the fingerprint under `host`);
// a mismatch throws its message.
std::string tofu_check(const std::filesystem::path& data_dir, const std::string& host, const std::string& fingerprint);

std::optional<std::string> lookup_trusted_fingerprint(const std::filesystem::path& data_dir, const std::string& key);

// Command bodies (synchronous).
nlohmann::json get_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host);
nlohmann::json store_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host,
                                      const std::string& fingerprint);
nlohmann::json accept_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host,
                                       const std::string& fingerprint);

}  // namespace halvo::trust
