/*
 * Hashes DER certificate bytes with SHA-256 via EVP_Digest and writes the digest as colon-joined
 * hex. The X509 overload encodes with i2d_X509, hashes that buffer and frees it.
 */
#include "trust/fingerprint.h"

#include "base/hex.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace halvo::trust {

std::string cert_fingerprint(std::span<const unsigned char> der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest, or any size other than 32 bytes, throws rather than returning a shorter
  // string.
  if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return base::to_hex(std::span<const unsigned char>(digest, size), ":");
}

std::string cert_fingerprint(X509* certificate) {
  unsigned char* der = nullptr;
  int len = i2d_X509(certificate, &der);
  if (len <= 0) throw std::runtime_error("certificate cannot be encoded");
  std::string fp = cert_fingerprint(std::span<const unsigned char>(der, static_cast<std::size_t>(len)));
  OPENSSL_free(der);
  return fp;
}

}  // namespace halvo::trust
