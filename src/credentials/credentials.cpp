/*
 * Saves, loads and deletes one sign-in record per host in a CredentialVault, under
 * credential_target(host). Save builds the JSON object and writes its dump. Load reads the blob
 * back, checks that it is UTF-8 and JSON, and keeps only string username, token and optional
 * password. Delete removes the entry. Vault errors and every refusal surface as
 * frame::CommandError, and an empty host is refused before the vault is touched.
 */
#include "credentials/credentials.h"

#include "frame/command_error.h"

namespace halvo::credentials {
namespace {

using frame::CommandError;

// Nothing when `text` is valid UTF-8, otherwise where it is not.
std::optional<std::string> utf8_problem(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte decides the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4. A
    // continuation byte, or 0xf8 and above, gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // 0xc0 and 0xc1 could only encode overlong ASCII, and leads above 0xf4 would go past U+10FFFF.
    if (len == 0 || (len == 2 && c < 0xc2) || (len == 4 && c > 0xf4)) {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    if (i + len > n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      bool ok = (cc & 0xc0) == 0x80;
      // Narrower second-byte ranges refuse overlong forms after 0xe0 and 0xf0, and values above
      // U+10FFFF after 0xf4; for example, e0 80 80 fails because 0x80 < 0xa0.
      if (k == 1) {
        if (c == 0xe0) ok = ok && cc >= 0xa0;
        if (c == 0xed) ok = ok && cc < 0xa0;  // no surrogates
        if (c == 0xf0) ok = ok && cc >= 0x90;
        if (c == 0xf4) ok = ok && cc < 0x90;
      }
      // k counts the bytes read before the bad one, the lead included.
      if (!ok) return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
    }
    i += len;
  }
  return std::nullopt;
}

void require_host(const std::string& host) {
  if (host.empty()) throw CommandError("host must not be empty");
}

}  // namespace

std::string credential_target(const std::string& host) { return "Halvo/" + host; }

nlohmann::json save_credential(platform::CredentialVault& vault, const std::string& host, const std::string& username,
                               const std::string& token, const std::optional<std::string>& password) {
  require_host(host);
  if (username.empty()) throw CommandError("username must not be empty");
  nlohmann::json record{{"username", username}, {"token", token}};
  if (password) record["password"] = *password;
  // A vault failure is rethrown as CommandError with its message unchanged; load and delete do the
  // same.
  try {
    vault.write(credential_target(host), record.dump());  // object keys are kept sorted
  } catch (const platform::VaultError& e) {
    throw CommandError(e.what());
  }
  // Commands that only act answer JSON null.
  return nullptr;
}

nlohmann::json load_credential(platform::CredentialVault& vault, const std::string& host) {
  require_host(host);
  std::optional<std::string> blob;
  try {
    blob = vault.read(credential_target(host));
  } catch (const platform::VaultError& e) {
    throw CommandError(e.what());
  }
  // A missing entry is not an error: load answers null.
  if (!blob) return nullptr;
  // This is checked before parsing, so bad bytes get a message with their index, such as "invalid
  // utf-8 sequence of 1 bytes from index 14".
  if (auto problem = utf8_problem(*blob)) throw CommandError("credential blob is not valid UTF-8: " + *problem);
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(*blob);
  } catch (const nlohmann::json::exception& e) {
    throw CommandError(std::string("credential blob is not valid JSON: ") + e.what());
  }
  // A non-object record, a missing key and a non-string value all count as absent. So a numeric
  // password is dropped, while a numeric username or token fails the load.
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto username = text_member("username");
  if (!username) throw CommandError("credential blob missing 'username' field");
  auto token = text_member("token");
  if (!token) throw CommandError("credential blob missing 'token' field");
  // Only the three known members are copied, so extra members of a blob written elsewhere are not
  // passed on.
  nlohmann::json out{{"username", *username}, {"token", *token}};
  if (auto password = text_member("password")) out["password"] = *password;
  return out;
}

nlohmann::json delete_credential(platform::CredentialVault& vault, const std::string& host) {
  require_host(host);
  try {
    vault.remove(credential_target(host));
  } catch (const platform::VaultError& e) {
    throw CommandError(e.what());
  }
  return nullptr;
}

}  // namespace halvo::credentials
