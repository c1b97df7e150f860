/*
 * Builds TLS test material with OpenSSL at run time: fresh keys of each KeyKind, self-signed
 * certificates with their DER bytes, and keys that pair a certificate's public half with an
 * unrelated private half. It also builds server contexts. When make_server_context gets a
 * HelloRecorder, on_client_hello parses each client hello and hands the result to it. Failures
 * throw std::runtime_error carrying OpenSSL's error text.
 */
#include "trust/testing/test_certs.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace halvo::trust::testing {
namespace {

// The message takes the earliest error in OpenSSL's queue.
void ensure(bool ok, const char* what) {
  if (!ok) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

std::vector<std::uint16_t> read_u16_list(const unsigned char* p, size_t len) {
  std::vector<std::uint16_t> out;
  // Reads big-endian 16-bit values and drops a trailing odd byte: {0x12, 0x34, 0x56} gives
  // {0x1234}.
  for (size_t i = 0; i + 1 < len; i += 2) out.push_back(static_cast<std::uint16_t>(p[i] << 8 | p[i + 1]));
  return out;
}

int on_client_hello(SSL* ssl, int*, void* arg) {
  ClientHello hello;
  const unsigned char* data = nullptr;
  size_t len = 0;
  // These extension bodies start with a two-byte list length, which is skipped; a body shorter
  // than two bytes leaves the list empty.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_signature_algorithms, &data, &len) == 1 && len >= 2) {
    hello.signature_schemes = read_u16_list(data + 2, len - 2);
  }
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &data, &len) == 1 && len >= 2) {
    hello.groups = read_u16_list(data + 2, len - 2);
  }
  // The cipher list comes without a length prefix, so it is read from its first byte.
  len = SSL_client_hello_get0_ciphers(ssl, &data);
  for (auto suite : read_u16_list(data, len)) {
    if (suite != 0x00ff) hello.cipher_suites.push_back(suite);  // leave out the renegotiation marker
  }
  // Skipping five bytes passes the two-byte list length, the one-byte name type and the two-byte
  // name length. The rest is the host name when the list holds exactly one entry.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &len) == 1 && len > 5) {
    hello.server_name.assign(reinterpret_cast<const char*>(data + 5), len - 5);
  }
  // Only whether ALPN was offered is recorded, not the protocols.
  hello.alpn_offered =
      SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &data, &len) == 1;
  static_cast<HelloRecorder*>(arg)->record(std::move(hello));
  // Never rejects the hello, so recording leaves the handshake unchanged.
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

std::unique_ptr<EVP_PKEY, PkeyFree> make_key(KeyKind kind) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::rsa2048:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
    case KeyKind::rsa1024:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
      break;
    case KeyKind::ecdsa_p256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyKind::ecdsa_p384:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
      break;
    case KeyKind::ecdsa_p521:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
      break;
    case KeyKind::ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case KeyKind::ed448:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448");
      break;
  }
  // A generation failure, or a KeyKind with no case above, leaves key null and throws here.
  ensure(key != nullptr, "key generation");
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

Identity make_identity(KeyKind kind, const IdentityOptions& options) {
  Identity id;
  id.key = make_key(kind);
  id.cert.reset(X509_new());
  X509* x = id.cert.get();
  // The value 2 means X.509 v3, the version that carries extensions such as subjectAltName.
  ensure(X509_set_version(x, 2) == 1, "version");
  // Counts across all calls in the process, so each certificate gets a new serial.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  // Offsets are seconds from now. The defaults of -3600 and 86400 give validity from an hour ago
  // to a day ahead; two negative offsets make an expired certificate.
  X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(options.not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(options.not_after.count()));
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1, 0);
  // Issuer equals subject, and the certificate is signed below with its own key.
  X509_set_issuer_name(x, name);
  ensure(X509_set_pubkey(x, id.key.get()) == 1, "public key");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  std::string san = "DNS:" + options.common_name;
  // Repeats the common name as a DNS name; if the extension cannot be built, the certificate goes
  // out without it.
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str())) {
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  const bool ed = kind == KeyKind::ed25519 || kind == KeyKind::ed448;
  // EdDSA keys sign without a separate digest and need nullptr; every other kind uses SHA-256.
  ensure(X509_sign(x, id.key.get(), ed ? nullptr : EVP_sha256()) > 0, "certificate signature");
  unsigned char* der = nullptr;
  int len = i2d_X509(x, &der);
  ensure(len > 0, "DER encoding");
  id.der.assign(der, der + len);
  OPENSSL_free(der);
  return id;
}

std::unique_ptr<EVP_PKEY, PkeyFree> make_impostor_key(const Identity& identity) {
  EVP_PKEY* real = identity.key.get();
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* a = nullptr;
  BIGNUM* b = nullptr;
  BIGNUM* c = nullptr;
  const char* type = nullptr;
  std::unique_ptr<EVP_PKEY, PkeyFree> other;
  // Keeps the identity's modulus and exponent but takes the private exponent from a fresh 2048-bit
  // key. The public half still matches the certificate, but signatures made with this key do not
  // verify.
  if (EVP_PKEY_get_base_id(real) == EVP_PKEY_RSA) {
    type = "RSA";
    other = make_key(KeyKind::rsa2048);
    ensure(EVP_PKEY_get_bn_param(real, OSSL_PKEY_PARAM_RSA_N, &a) == 1, "rsa n");
    ensure(EVP_PKEY_get_bn_param(real, OSSL_PKEY_PARAM_RSA_E, &b) == 1, "rsa e");
    ensure(EVP_PKEY_get_bn_param(other.get(), OSSL_PKEY_PARAM_RSA_D, &c) == 1, "rsa d");
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, a);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, b);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, c);
  } else {
    // Every non-RSA key takes this path, which throws when the key has no curve group name.
    type = "EC";
    char group[64] = {};
    size_t len = 0;
    ensure(EVP_PKEY_get_utf8_string_param(real, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) == 1, "group");
    // A new key on the same curve supplies the private scalar, while the public point is copied
    // from the identity.
    other.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group));
    unsigned char pub[256];
    size_t pub_len = 0;
    ensure(EVP_PKEY_get_octet_string_param(real, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pub_len) == 1,
           "public point");
    ensure(EVP_PKEY_get_bn_param(other.get(), OSSL_PKEY_PARAM_PRIV_KEY, &c) == 1, "private scalar");
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, pub_len);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, c);
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* out = nullptr;
  // Imports the mixed parameters as one key pair of the chosen type.
  ensure(ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &out, EVP_PKEY_KEYPAIR, params) == 1,
         "impostor key");
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(a);
  BN_free(b);
  BN_free(c);
  return std::unique_ptr<EVP_PKEY, PkeyFree>(out);
}

boost::asio::ssl::context make_server_context(const Identity& identity, EVP_PKEY* signing_key,
                                              HelloRecorder* recorder) {
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = ctx.native_handle();
  // Level 0 so that weak keys can be presented to the client under test.
  SSL_CTX_set_security_level(native, 0);
  // No maximum is set, so the server negotiates TLS 1.3 unless a test caps it.
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // The last argument 1 replaces any certificate and key already set. An impostor key is accepted
  // here because its public half is the certificate's.
  ensure(SSL_CTX_use_cert_and_key(native, identity.cert.get(), signing_key ? signing_key : identity.key.get(), nullptr,
                                  1) == 1,
         "server identity");
  // `recorder` becomes the callback argument and must outlive the context.
  if (recorder) SSL_CTX_set_client_hello_cb(native, on_client_hello, recorder);
  return ctx;
}

}  // namespace halvo::trust::testing
