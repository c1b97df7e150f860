#pragma once
// Throwaway server identities and TLS server contexts for tests, made with
// the OpenSSL API at test time.
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace halvo::trust::testing {

enum class KeyKind { rsa2048, rsa1024, ecdsa_p256, ecdsa_p384, ecdsa_p521, ed25519, ed448 };

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};

struct IdentityOptions {
  std::string common_name = "localhost";
  // Validity relative to now.
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{24 * 3600};
};

struct Identity {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::unique_ptr<X509, X509Free> cert;
  std::vector<unsigned char> der;
};

std::unique_ptr<EVP_PKEY, PkeyFree> make_key(KeyKind kind);
// A self-signed certificate for `key`.
Identity make_identity(KeyKind kind, const IdentityOptions& options = {});

// What the server saw of a client's hello.
struct ClientHello {
  std::vector<std::uint16_t> signature_schemes;
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> groups;
  std::string server_name;
  bool alpn_offered = false;
};

class HelloRecorder {
 public:
  void record(ClientHello hello) {
    std::lock_guard lock(mutex_);
    hellos_.push_back(std::move(hello));
  }
  std::vector<ClientHello> hellos() const {
    std::lock_guard lock(mutex_);
    return hellos_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ClientHello> hellos_;
};

// A key whose public half is the identity's (so OpenSSL takes it as the
// certificate's key) but whose private half belongs to another key: a peer
// holding it cannot produce a valid handshake signature. RSA and ECDSA only.
std::unique_ptr<EVP_PKEY, PkeyFree> make_impostor_key(const Identity& identity);

// A TLS server context presenting `identity`. With `signing_key`, the
// server signs its handshake with that key instead of the certificate's.
// With `recorder`, every client hello is recorded (the recorder must
// outlive the context).
boost::asio::ssl::context make_server_context(const Identity& identity, EVP_PKEY* signing_key = nullptr,
                                              HelloRecorder* recorder = nullptr);

}  // namespace halvo::trust::testing
