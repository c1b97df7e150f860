#pragma once
// The operating system's credential vault: one secret blob per target name.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvo::platform {

// what() names the failing vault call and the reason, e.g.
// "secret_service_store_sync failed: the default keyring is locked".
class VaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  // Creates or replaces the entry for `target`.
  virtual void write(const std::string& target, std::string_view blob) = 0;
  // The entry's blob, or nothing when there is none.
  virtual std::optional<std::string> read(const std::string& target) = 0;
  // Removes the entry; no entry is not an error.
  virtual void remove(const std::string& target) = 0;
};

struct VaultOptions {
  // Longest wait for the service; it never shows an unlock prompt.
  std::chrono::milliseconds timeout{5000};
};

// The Secret Service (login keyring) on Linux.
std::unique_ptr<CredentialVault> make_credential_vault(VaultOptions options = {});

}  // namespace halvo::platform
