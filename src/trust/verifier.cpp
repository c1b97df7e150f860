/*
 * Implements the two server-certificate verifiers. TofuVerifier accepts any end-entity certificate
 * and leaves its fingerprint in a CapturedSlot for code that reads it after the handshake.
 * PinnedVerifier accepts only when the fingerprint equals the stored one, and otherwise returns
 * the refusal text. Each class hands out a fixed list of signature scheme code points for the TLS
 * context to offer. signature_scheme_name maps those code points to their OpenSSL names.
 */
#include "trust/verifier.h"

#include "trust/fingerprint.h"

#include <system_error>

namespace halvo::trust {

// The result is nullopt whatever the fingerprint is. The slot is the only output, so trust is
// decided by whoever reads the slot later.
std::optional<std::string> TofuVerifier::check_server_certificate(std::span<const unsigned char> end_entity_der) {
  std::string fp = cert_fingerprint(end_entity_der);
  try {
    captured_->store(std::move(fp));
  } catch (const std::system_error&) {
    // The certificate is still accepted; the reader finds the slot empty and
    // refuses the connection.
  }
  return std::nullopt;
}

const std::vector<std::uint16_t>& TofuVerifier::offered_signature_schemes() const {
  // A function-local static is built once, on first use, with thread-safe initialisation. The
  // returned reference therefore stays valid for the rest of the program.
  static const std::vector<std::uint16_t> kSchemes = {
      0x0401, 0x0501, 0x0601,  // rsa_pkcs1_sha256, _sha384, _sha512
      0x0403, 0x0503, 0x0603,  // ecdsa_secp256r1_sha256, secp384r1_sha384, secp521r1_sha512
      0x0804, 0x0805, 0x0806,  // rsa_pss_rsae_sha256, _sha384, _sha512
      0x0807, 0x0808,          // ed25519, ed448
  };
  return kSchemes;
}

std::string TofuVerifier::debug_description() const {
  std::optional<std::string> value;
  try {
    // A lock failure leaves `value` empty, so the text shows None, just as for a slot that was
    // never filled.
    value = captured_->read();
  } catch (const std::system_error&) {
  }
  // For a slot holding "ab" the result is `TofuVerifier { captured: Some("ab") }`.
  return "TofuVerifier { captured: " + (value ? "Some(\"" + *value + "\")" : std::string("None")) + " }";
}

std::optional<std::string> PinnedVerifier::check_server_certificate(std::span<const unsigned char> end_entity_der) {
  std::string fp = cert_fingerprint(end_entity_der);
  // The comparison is exact byte for byte, so case and separators must match the stored text.
  if (fp == expected_fingerprint_) return std::nullopt;
  return "certificate fingerprint mismatch: expected " + expected_fingerprint_ + ", got " + fp;
}

const std::vector<std::uint16_t>& PinnedVerifier::offered_signature_schemes() const {
  // This list puts ECDSA first, then PSS and PKCS#1 from the strongest hash down. It has no P-521
  // or Ed448 entry, unlike the TofuVerifier list.
  static const std::vector<std::uint16_t> kSchemes = {
      0x0503, 0x0403, 0x0807,  // ecdsa_secp384r1_sha384, ecdsa_secp256r1_sha256, ed25519
      0x0806, 0x0805, 0x0804,  // rsa_pss_rsae_sha512, _sha384, _sha256
      0x0601, 0x0501, 0x0401,  // rsa_pkcs1_sha512, _sha384, _sha256
  };
  return kSchemes;
}

std::string PinnedVerifier::debug_description() const {
  return "PinnedVerifier { expected_fingerprint: \"" + expected_fingerprint_ + "\" }";
}

// Any code outside these eleven cases gives nullptr, so callers must check before using the name.
const char* signature_scheme_name(std::uint16_t code) {
  switch (code) {
    case 0x0401:
      return "rsa_pkcs1_sha256";
    case 0x0501:
      return "rsa_pkcs1_sha384";
    case 0x0601:
      return "rsa_pkcs1_sha512";
    case 0x0403:
      return "ecdsa_secp256r1_sha256";
    case 0x0503:
      return "ecdsa_secp384r1_sha384";
    case 0x0603:
      return "ecdsa_secp521r1_sha512";
    case 0x0804:
      return "rsa_pss_rsae_sha256";
    case 0x0805:
      return "rsa_pss_rsae_sha384";
    case 0x0806:
      return "rsa_pss_rsae_sha512";
    case 0x0807:
      return "ed25519";
    case 0x0808:
      return "ed448";
  }
  return nullptr;
}

}  // namespace halvo::trust
