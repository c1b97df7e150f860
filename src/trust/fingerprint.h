#pragma once
// Server identity by certificate fingerprint: the SHA-256 digest of the
// end-entity certificate's DER bytes as 32 lower-case hex pairs joined by
// ":" (95 characters).
#include <cstddef>
#include <span>
#include <string>

typedef struct x509_st X509;

namespace halvo::trust {

std::string cert_fingerprint(std::span<const unsigned char> der);
// The same for a parsed certificate (its DER encoding).
std::string cert_fingerprint(X509* certificate);

inline constexpr std::size_t kFingerprintLength = 95;

}  // namespace halvo::trust
