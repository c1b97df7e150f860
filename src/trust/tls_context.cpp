/*
 * Builds TLS client contexts. base_context fixes versions, suites, groups and options.
 * make_client_context stores a CertificateVerifier in the SSL_CTX's ex_data and installs
 * check_certificate, which replaces OpenSSL's whole chain verification. The system-CA context
 * keeps standard verification and has no verifier; prepare_client_connection and
 * handshake_error_text tell the two apart by that ex_data slot. A refusing verifier stores its
 * reason, which handshake_error_text then prefers over the TLS error text.
 */
#include "trust/tls_context.h"

#include "trust/verifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <mutex>
#include <stdexcept>

namespace halvo::trust {
namespace {

constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";

// Runs when an SSL_CTX is freed: deletes the heap shared_ptr made in make_client_context, dropping
// the context's reference to the verifier.
void free_verifier(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::shared_ptr<CertificateVerifier>*>(ptr);
}

int verifier_index() {
  // Allocated once per process, so all contexts share one index and one free callback.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_verifier);
  return index;
}

std::shared_ptr<CertificateVerifier>* verifier_slot(SSL_CTX* ctx) {
  return static_cast<std::shared_ptr<CertificateVerifier>*>(SSL_CTX_get_ex_data(ctx, verifier_index()));
}

// Keys that at least one accepted signature algorithm can verify.
std::optional<std::string> signature_key_refusal(EVP_PKEY* key) {
  // For example, RSA-1024, P-521 and Ed448 keys are refused, while RSA-2048, P-256, P-384 and
  // Ed25519 keys pass.
  if (!key) return "server certificate has no usable public key";
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      if (EVP_PKEY_get_bits(key) < 2048) return "server RSA key is shorter than 2048 bits";
      return std::nullopt;
    case EVP_PKEY_EC: {
      char curve[64] = {};
      size_t len = 0;
      if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &len) == 1) {
        std::string name(curve, len);
        // Both the OpenSSL and the NIST spelling of each curve are accepted.
        if (name == "prime256v1" || name == "P-256" || name == "secp384r1" || name == "P-384") return std::nullopt;
        return "no supported signature algorithm for a server key on curve " + name;
      }
      return "no supported signature algorithm for the server's ECDSA key";
    }
    case EVP_PKEY_ED25519:
      return std::nullopt;
    default:
      return std::string("no supported signature algorithm for a server key of type ") + EVP_PKEY_get0_type_name(key);
  }
}

int check_certificate(X509_STORE_CTX* store, void*) {
  // Runs instead of chain building, so no date, name or issuer check happens; only the leaf
  // reaches the verifier. A missing SSL, verifier or leaf fails with an unspecified error.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* slot = ssl ? verifier_slot(SSL_get_SSL_CTX(ssl)) : nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!slot || !*slot || !leaf) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  unsigned char* der = nullptr;
  int len = i2d_X509(leaf, &der);
  if (len <= 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  auto& verifier = **slot;
  std::optional<std::string> refusal;
  // An exception from the verifier becomes its refusal text instead of escaping into OpenSSL's C
  // callback.
  try {
    refusal = verifier.check_server_certificate(std::span<const unsigned char>(der, static_cast<size_t>(len)));
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  OPENSSL_free(der);
  // The key check runs only after the verifier accepts, so a verifier refusal supplies the
  // message. The verifier has already seen the certificate by then.
  if (!refusal) refusal = signature_key_refusal(X509_get0_pubkey(leaf));
  if (refusal) {
    // Recording the text lets handshake_error_text report this reason instead of OpenSSL's generic
    // verification error.
    verifier.record_failure(*refusal);
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

void check(int ok, const char* what) {
  // The OpenSSL calls used with this report success as 1; anything else throws with the earliest
  // queued error.
  if (ok != 1) {
    unsigned long err = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(err, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

boost::asio::ssl::context base_context() {
  // The provider is set up before any context is created.
  install_default_tls_provider();
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  SSL_CTX* native = ctx.native_handle();
  check(SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION), "TLS versions");
  check(SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION), "TLS versions");
  check(SSL_CTX_set_ciphersuites(native, kTls13Suites), "TLS 1.3 cipher suites");
  check(SSL_CTX_set_cipher_list(native, kTls12Suites), "TLS 1.2 cipher suites");
  check(SSL_CTX_set1_groups_list(native, kGroups), "key-exchange groups");
  // Compression and renegotiation are off for every context built here.
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  return ctx;
}

}  // namespace

void install_default_tls_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The configuration is loaded first, so a configured provider setup applies before the default
    // is tried.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // Already loaded by the configuration: nothing changes.
    OSSL_PROVIDER_try_load(nullptr, "default", 1);
  });
}

boost::asio::ssl::context make_client_context(std::shared_ptr<CertificateVerifier> verifier) {
  // Null is refused at once, since check_certificate needs a verifier to consult.
  if (!verifier) throw std::invalid_argument("a verifier is required");
  auto ctx = base_context();
  SSL_CTX* native = ctx.native_handle();
  std::string schemes;
  // Joins the verifier's schemes with ':' in its own order, so two codes give "first:second"; that
  // order is the client's preference.
  for (auto code : verifier->offered_signature_schemes()) {
    if (!schemes.empty()) schemes += ':';
    schemes += signature_scheme_name(code);
  }
  check(SSL_CTX_set1_sigalgs_list(native, schemes.c_str()), "signature schemes");
  // The context owns this new shared_ptr from here on, and free_verifier deletes it.
  SSL_CTX_set_ex_data(native, verifier_index(), new std::shared_ptr<CertificateVerifier>(std::move(verifier)));
  // With SSL_VERIFY_PEER, a 0 from check_certificate aborts the handshake.
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(native, check_certificate, nullptr);
  return ctx;
}

boost::asio::ssl::context make_system_ca_client_context() {
  auto ctx = base_context();
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(boost::asio::ssl::verify_peer);
  return ctx;
}

bool prepare_client_connection(SSL* ssl, std::string_view host) {
  std::string name(host);
  // Strips brackets from an IPv6 literal, e.g. "[::1]" becomes "::1"; "[]" is left as it is.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  const bool is_ip = !ec;
  // Server name indication is sent only for names, never for IP addresses.
  if (!is_ip && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return false;
  // Contexts with a verifier skip host and address checks, leaving identity to the verifier.
  if (!verifier_slot(SSL_get_SSL_CTX(ssl))) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    int ok = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                   : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    if (ok != 1) return false;
  }
  return true;
}

std::shared_ptr<CertificateVerifier> context_verifier(SSL* ssl) {
  auto* slot = verifier_slot(SSL_get_SSL_CTX(ssl));
  return slot ? *slot : nullptr;
}

std::string handshake_error_text(const boost::system::error_code& ec, SSL* ssl) {
  if (ssl) {
    // A verifier's recorded failure takes precedence over the error code's text.
    if (auto verifier = context_verifier(ssl)) {
      if (auto failure = verifier->failure()) return *failure;
    }
  }
  return ec.message();
}

}  // namespace halvo::trust
