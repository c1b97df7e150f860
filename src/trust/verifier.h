#pragma once
// The two server-certificate verifiers that replace the TLS client's chain,
// name and date checks. Neither consults certificate authorities: a server
// is identified by its certificate's fingerprint.
//
// Handshake signatures stay OpenSSL's: it checks the server's signature
// with the schemes a verifier offers (see tls_context.h). OpenSSL can verify
// ECDSA P-521 and Ed448 signatures, which the host does not accept; the
// context therefore also refuses a server key that none of the accepted
// signature algorithms can verify (RSA under 2048 bits, curves other than
// P-256 and P-384, Ed448, RSA-PSS-only keys).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvo::trust {

// A fingerprint slot shared by a TofuVerifier and the code that reads it
// after the handshake.
class CapturedSlot {
 public:
  void store(std::string fingerprint) {
    std::lock_guard lock(mutex_);
    value_ = std::move(fingerprint);
  }
  // May throw std::system_error when the lock cannot be taken.
  std::optional<std::string> read() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

class CertificateVerifier {
 public:
  virtual ~CertificateVerifier() = default;
  // Decides on the end-entity certificate; intermediates, server name,
  // stapled OCSP response and time play no part. Returns the refusal text,
  // or nothing to accept.
  virtual std::optional<std::string> check_server_certificate(std::span<const unsigned char> end_entity_der) = 0;
  // TLS signature scheme code points sent in signature_algorithms, in order.
  virtual const std::vector<std::uint16_t>& offered_signature_schemes() const = 0;
  virtual std::string debug_description() const = 0;

  // Why the last handshake through this verifier was refused, if it was.
  std::optional<std::string> failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
  }
  void record_failure(std::string text) {
    std::lock_guard lock(failure_mutex_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex failure_mutex_;
  std::optional<std::string> failure_;
};

// Accepts every certificate and records its fingerprint in the slot.
class TofuVerifier final : public CertificateVerifier {
 public:
  explicit TofuVerifier(std::shared_ptr<CapturedSlot> captured) : captured_(std::move(captured)) {}
  std::optional<std::string> check_server_certificate(std::span<const unsigned char> end_entity_der) override;
  const std::vector<std::uint16_t>& offered_signature_schemes() const override;
  std::string debug_description() const override;

 private:
  std::shared_ptr<CapturedSlot> captured_;
};

// Accepts only a certificate whose fingerprint is exactly the expected one.
class PinnedVerifier final : public CertificateVerifier {
 public:
  explicit PinnedVerifier(std::string expected_fingerprint) : expected_fingerprint_(std::move(expected_fingerprint)) {}
  std::optional<std::string> check_server_certificate(std::span<const unsigned char> end_entity_der) override;
  const std::vector<std::uint16_t>& offered_signature_schemes() const override;
  std::string debug_description() const override;
  const std::string& expected_fingerprint() const { return expected_fingerprint_; }

 private:
  std::string expected_fingerprint_;
};

// The OpenSSL name of a signature scheme code point.
const char* signature_scheme_name(std::uint16_t code);

}  // namespace halvo::trust
