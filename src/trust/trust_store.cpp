/*
 * Keeps a persistent map from server authority to pinned certificate fingerprint and answers
 * trust-on-first-use checks against it. Each public call opens the store through open_store, reads
 * through string_entry and writes through write_entry. find_entry treats "host" and "host:443" as
 * one server by trying the exact key and then its alternate_key form. same_server_key also ignores
 * ASCII case; it drives the scan in lookup_fingerprint_any_form and the rewrite of every matching
 * key in accept_cert_fingerprint.
 */
#include "trust/trust_store.h"

#include "frame/command_error.h"
#include "frame/plugins/store/key_value_store.h"
#include "trust/fingerprint.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace halvo::trust {
namespace {

using frame::CommandError;
using frame::plugins::KeyValueStore;
using frame::plugins::KeyValueStoreError;

// Turns an open failure into a CommandError: a fixed prefix followed by the store's own text.
std::shared_ptr<KeyValueStore> open_store(const std::filesystem::path& data_dir) {
  try {
    return KeyValueStore::open(data_dir, kCertsFile);
  } catch (const KeyValueStoreError& e) {
    throw CommandError(std::string("failed to open certs store: ") + e.what());
  }
}

// The value is set before saving, so when save throws, the store object still holds the new entry.
void write_entry(KeyValueStore& store, const std::string& host, const std::string& fingerprint) {
  store.set(host, fingerprint);
  try {
    store.save();
  } catch (const KeyValueStoreError& e) {
    throw CommandError(std::string("failed to persist cert fingerprint: ") + e.what());
  }
}

// A missing key and a value of any non-string JSON type both yield nothing, so a first-use check
// later overwrites such a value.
std::optional<std::string> string_entry(const KeyValueStore& store, const std::string& key) {
  auto value = store.get(key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// The exact key wins; only when it holds no string is the port-443 twin tried, e.g. "chat.example"
// falls back to "chat.example:443".
std::optional<std::string> find_entry(const KeyValueStore& store, const std::string& key) {
  if (auto exact = string_entry(store, key)) return exact;
  if (auto other = alternate_key(key)) return string_entry(store, *other);
  return std::nullopt;
}

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Full Unicode lower-casing (a few characters change their byte length).
std::string to_lower_unicode(const std::string& text) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t wide_len = 0;
  // This first pass only measures the UTF-16 length into wide_len and leaves an overflow error in
  // err, hence the reset. Invalid UTF-8 becomes U+FFFD instead of failing.
  u_strFromUTF8WithSub(nullptr, 0, &wide_len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  err = U_ZERO_ERROR;
  std::vector<UChar> wide(static_cast<size_t>(wide_len) + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return text;
  // Lower-casing can lengthen text, e.g. "İ" becomes "i" plus a combining dot, so three units are
  // allowed per input unit.
  std::vector<UChar> lower(static_cast<size_t>(wide_len) * 3 + 1);
  err = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "", &err);
  if (U_FAILURE(err)) return text;
  // One UTF-16 unit needs at most three UTF-8 bytes; the string is shrunk to the written length
  // afterwards.
  std::string out(static_cast<size_t>(lower_len) * 3, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &err);
  if (U_FAILURE(err)) return text;
  out.resize(static_cast<size_t>(out_len));
  return out;
}

}  // namespace

std::string host_from_ws_url(std::string_view url) {
  std::string_view rest = url.starts_with("wss://") ? url.substr(6) : url;
  return std::string(rest.substr(0, rest.find('/')));
}

std::optional<std::string> alternate_key(std::string_view key) {
  if (key.empty()) return std::nullopt;
  // Only one suffix is removed: "host:443:443" gives "host:443", and ":443" alone gets nothing.
  if (key.ends_with(":443")) {
    auto host = key.substr(0, key.size() - 4);
    if (host.empty()) return std::nullopt;
    return std::string(host);
  }
  // Only a key without a port gains one; a bare IPv6 address is ambiguous.
  if (key.front() == '[') {
    auto close = key.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 == key.size()) return std::string(key) + ":443";
    return std::nullopt;
  }
  // A colon here means another port or an unbracketed IPv6 address such as "::1", so only a
  // colon-free host gains ":443".
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::string(key) + ":443";
  return std::nullopt;
}

namespace {

std::string normalized_key(std::string_view key) {
  // "Chat.Example:443" and "chat.example" both become "chat.example". Other ports, brackets and
  // trailing dots stay, so "[::1]:9601" and "::1:9601" differ.
  if (key.ends_with(":443")) key.remove_suffix(4);
  std::string out(key);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool same_server_key(std::string_view a, std::string_view b) { return normalized_key(a) == normalized_key(b); }

std::optional<std::string> lookup_fingerprint_any_form(const std::filesystem::path& data_dir,
                                                       std::string_view authority) {
  auto store = open_store(data_dir);
  // If no exact key holds a string, every stored key is compared and the first match holding a
  // string is returned, in the store's key order.
  if (auto exact = string_entry(*store, std::string(authority))) return exact;
  for (const auto& key : store->keys()) {
    if (same_server_key(key, authority)) {
      if (auto value = string_entry(*store, key)) return value;
    }
  }
  return std::nullopt;
}

std::string relay_key_from_remote_host(std::string_view remote_host) {
  if (remote_host.ends_with(":443")) remote_host.remove_suffix(4);
  return std::string(remote_host);
}

TofuOutcome tofu_verdict(const std::filesystem::path& data_dir, const std::string& host,
                         const std::string& fingerprint) {
  auto store = open_store(data_dir);
  // A mismatch writes nothing, so the old pin stays until accept_cert_fingerprint replaces it.
  if (auto stored = find_entry(*store, host)) {
    if (*stored == fingerprint) return {TofuVerdict::trusted, {}};
    return {TofuVerdict::mismatch,
            "Certificate fingerprint changed for " + host + ".\nStored:  " + *stored + "\nCurrent: " + fingerprint +
                "\nThis may indicate a man-in-the-middle attack or a server certificate rotation."
                "\nUse accept_cert_fingerprint to trust the new certificate."};
  }
  // Recorded under host as given; the other port-443 form is not added.
  write_entry(*store, host, fingerprint);
  return {TofuVerdict::trusted_first_use, {}};
}

std::string tofu_check(const std::filesystem::path& data_dir, const std::string& host, const std::string& fingerprint) {
  auto outcome = tofu_verdict(data_dir, host, fingerprint);
  switch (outcome.verdict) {
    case TofuVerdict::trusted:
      return "trusted";
    case TofuVerdict::trusted_first_use:
      return "trusted_first_use";
    case TofuVerdict::mismatch:
      break;
  }
  throw CommandError(outcome.message);
}

std::optional<std::string> lookup_trusted_fingerprint(const std::filesystem::path& data_dir, const std::string& key) {
  auto store = open_store(data_dir);
  return find_entry(*store, key);
}

nlohmann::json get_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host) {
  if (host.empty()) throw CommandError("host must not be empty");
  auto store = open_store(data_dir);
  if (auto value = string_entry(*store, host)) return *value;
  return nullptr;
}

nlohmann::json store_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host,
                                      const std::string& fingerprint) {
  // The checks run on the lowered text: 94 bytes plus a three-byte Kelvin sign lower to 95 bytes
  // ending in "k". That text passes the length check and fails the character walk.
  const std::string lower = to_lower_unicode(fingerprint);
  if (host.empty()) throw CommandError("host must not be empty");
  if (lower.empty()) throw CommandError("fingerprint must not be empty");
  if (lower.size() != kFingerprintLength) {
    throw CommandError("fingerprint must be a SHA-256 colon-hex string (95 chars)");
  }
  // Positions count characters, not bytes.
  int32_t offset = 0;
  const auto len = static_cast<int32_t>(lower.size());
  // index counts code points while offset advances by each one's byte length. Characters at index
  // 2, 5, 8 and so on must be ':'.
  for (size_t index = 0; offset < len; ++index) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(lower.data()), offset, len, c);
    if (index % 3 == 2) {
      if (c != ':') throw CommandError("fingerprint must use colon-separated hex pairs");
    } else if (c < 0 || c > 0x7f || !is_hex(static_cast<unsigned char>(c))) {
      throw CommandError("fingerprint contains invalid hex character");
    }
  }
  auto store = open_store(data_dir);
  write_entry(*store, host, lower);
  return nullptr;
}

nlohmann::json accept_cert_fingerprint(const std::filesystem::path& data_dir, const std::string& host,
                                       const std::string& fingerprint) {
  if (host.empty() || fingerprint.empty()) throw CommandError("host and fingerprint must not be empty");
  // The check is byte-wise ASCII with no Unicode lower-casing, and it stops at the first bad byte.
  bool valid = fingerprint.size() == kFingerprintLength;
  for (size_t i = 0; valid && i < fingerprint.size(); ++i) {
    auto c = static_cast<unsigned char>(fingerprint[i]);
    valid = i % 3 == 2 ? c == ':' : is_hex(c);
  }
  if (!valid) throw CommandError("fingerprint must be SHA-256 colon-hex format (e.g. aa:bb:cc:...)");
  // Stored lower-cased: the trust check compares with the lower-case
  // fingerprint of the presented certificate, so an entry kept in upper case
  // would refuse that server for ever.
  std::string lower = fingerprint;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto store = open_store(data_dir);
  // Every form of the key: a read finds the new pin whichever it tries first.
  for (const auto& key : store->keys()) {
    // Other same-server keys change only in memory, and host is skipped here. write_entry then
    // sets host and does the one save that persists all of them.
    if (key != host && same_server_key(key, host)) store->set(key, lower);
  }
  write_entry(*store, host, lower);
  return nullptr;
}

}  // namespace halvo::trust
