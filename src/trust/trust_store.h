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

// Whether two keys name the same server: host names compared without
// regard to case, and ":443" (the default port) the same as no port.
bool same_server_key(std::string_view a, std::string_view b);

// The fingerprint stored for the server that `authority` names, under any
// key that names the same server (same_server_key); an exact key wins. For
// checks where the authority comes from elsewhere than the page's URL (the
// web view hands over a lower-cased host with the default port dropped):
// "host", "host:port", "[IPv6]" or "[IPv6]:port". Throws
// frame::CommandError when the store cannot be read.
std::optional<std::string> lookup_fingerprint_any_form(const std::filesystem::path& data_dir,
                                                       std::string_view authority);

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

// Command bodies (synchronous). Accepting a certificate replaces the pin
// under every stored key that names the same server.
nlohmann::json get_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host);
nlohmann::json store_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host,
                                      const std::string& fingerprint);
nlohmann::json accept_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host,
                                       const std::string& fingerprint);

}  // namespace halvo::trust
