#pragma once
// TLS client contexts for every TLS client of the host: TLS 1.3 and 1.2
// only, a fixed list of nine cipher suites and three key-exchange groups,
// no ALPN, no client certificate.
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;

namespace halvo::trust {

class CertificateVerifier;

// Prepares OpenSSL's default provider for the process. Called once at
// start-up before any context is made; later calls change nothing.
void install_default_tls_provider();

// A context whose server-certificate check is `verifier` (with the
// signature schemes it offers) instead of chain, name and date checks.
boost::asio::ssl::context make_client_context(std::shared_ptr<CertificateVerifier> verifier);

// A context with standard validation against the system's certificate
// authorities, for hosts outside the trust store.
boost::asio::ssl::context make_system_ca_client_context();

// Per connection, before the handshake: sends `host` as server name
// indication unless it is an IP address, and, on a context made by
// make_system_ca_client_context, requires the certificate to name it.
// Returns false when OpenSSL refuses the name.
bool prepare_client_connection(SSL* ssl, std::string_view host);

// The verifier a context was made with (nullptr for the system-CA one).
std::shared_ptr<CertificateVerifier> context_verifier(SSL* ssl);

// The text of a failed handshake: the verifier's refusal when it refused,
// otherwise the TLS error's own text.
std::string handshake_error_text(const boost::system::error_code& ec, SSL* ssl);

}  // namespace halvo::trust
