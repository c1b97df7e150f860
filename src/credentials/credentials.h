#pragma once
// Per-server sign-in records in the credential vault, under the target
// "Halvo/" + host: compact JSON {password?, token, username} with sorted keys.
// Synchronous command bodies; failures throw frame::CommandError.
#include "platform/credential_vault.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace halvo::credentials {

std::string credential_target(const std::string& host);

nlohmann::json save_credential(platform::CredentialVault& vault, const std::string& host, const std::string& username,
                               const std::string& token, const std::optional<std::string>& password);
// {username, token, password when stored} or null.
nlohmann::json load_credential(platform::CredentialVault& vault, const std::string& host);
nlohmann::json delete_credential(platform::CredentialVault& vault, const std::string& host);

}  // namespace halvo::credentials
