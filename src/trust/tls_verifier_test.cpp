/*
 * Runs real TLS handshakes over loopback between servers from the test-certificate helpers and the
 * client contexts. It checks the fingerprint format, that TofuVerifier accepts any certificate and
 * captures its fingerprint, and that PinnedVerifier accepts only an exact match. Both verifiers
 * must still fail when the peer lacks the certificate's private key or holds a key type no
 * accepted scheme covers. A HelloRecorder shows what the client offers, and the system-CA context
 * must refuse a self-signed server.
 */
#include "trust/fingerprint.h"
#include "trust/testing/test_certs.h"
#include "trust/tls_context.h"
#include "trust/verifier.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <cctype>
#include <thread>

namespace halvo::trust {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using testing::Identity;
using testing::KeyKind;

struct Outcome {
  bool ok = false;
  std::string error;  // handshake_error_text of the client
};

// One handshake over loopback between a server context and a client context.
Outcome handshake(ssl::context& server_ctx, ssl::context& client_ctx, const std::string& host = "localhost") {
  // The server runs on its own thread while the client handshakes on this one; every call is
  // synchronous, so the io_context is never run.
  asio::io_context io;
  // Port 0 lets the system choose a free loopback port.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread server([&] {
    tcp::socket socket(io);
    acceptor.accept(socket);
    ssl::stream<tcp::socket> stream(std::move(socket), server_ctx);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) {
      char byte;
      // Keeps the server's side open until the client closes its end, so the client's handshake is
      // not cut short.
      asio::read(stream, asio::buffer(&byte, 1), ec);  // until the client goes away
    }
  });
  Outcome out;
  {
    // The client stream closes at the end of this scope, which ends the server's read and lets the
    // join below return.
    ssl::stream<tcp::socket> client(io, client_ctx);
    client.next_layer().connect(acceptor.local_endpoint());
    // Only host preparation is asserted here; each test checks the handshake result itself.
    EXPECT_TRUE(prepare_client_connection(client.native_handle(), host));
    boost::system::error_code ec;
    client.handshake(ssl::stream_base::client, ec);
    out.ok = !ec;
    if (ec) out.error = handshake_error_text(ec, client.native_handle());
  }
  server.join();
  return out;
}

void limit_server_version(ssl::context& ctx, int version) {
  // The client allows TLS 1.2 and 1.3, so capping the server chooses the version a case runs
  // under.
  SSL_CTX_set_max_proto_version(ctx.native_handle(), version);
}

bool is_fingerprint_form(const std::string& fp) {
  // The 95 characters are 32 hex pairs and 31 colons: every i with i % 3 == 2 (2, 5, 8, ...) must
  // be ':', and all others lower-case hex digits.
  if (fp.size() != 95) return false;
  for (size_t i = 0; i < fp.size(); ++i) {
    char c = fp[i];
    if (i % 3 == 2 ? c != ':' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(Fingerprint, KnownDigestIsWrittenAsLowerCaseColonPairs) {
  const std::string abc = "abc";
  // A fixed digest of the three bytes "abc" pins both the hash and the lower-case, colon-joined
  // format.
  EXPECT_EQ(cert_fingerprint(std::span(reinterpret_cast<const unsigned char*>(abc.data()), abc.size())),
            "ba:78:16:bf:8f:01:cf:ea:41:41:40:de:5d:ae:22:23:b0:03:61:a3:96:17:7a:9c:b4:10:ff:61:f2:00:15:ad");
}

TEST(Fingerprint, CertificatesOfEveryKeyTypeHaveTheSameForm) {
  for (auto kind : {KeyKind::rsa2048, KeyKind::ecdsa_p256, KeyKind::ed25519}) {
    auto id = testing::make_identity(kind);
    auto fp = cert_fingerprint(id.der);
    EXPECT_TRUE(is_fingerprint_form(fp)) << fp;
    // Both overloads must agree, and the first pair must match the first byte of X509_digest,
    // which hashes the same DER encoding.
    EXPECT_EQ(cert_fingerprint(id.cert.get()), fp);
    unsigned char md[32];
    unsigned int len = 0;
    ASSERT_EQ(X509_digest(id.cert.get(), EVP_sha256(), md, &len), 1);
    char first[3];
    std::snprintf(first, sizeof first, "%02x", md[0]);
    EXPECT_EQ(fp.substr(0, 2), first);
  }
}

TEST(TofuVerifier, AcceptsAnyCertificateAndCapturesItsFingerprint) {
  struct Case {
    const char* name;
    KeyKind kind;
    int version;
    testing::IdentityOptions options;
  };
  // The expired and wrongly named cases pass because the verifier replaces date and name checks.
  const Case cases[] = {
      {"rsa tls1.3", KeyKind::rsa2048, TLS1_3_VERSION, {}},
      {"rsa tls1.2", KeyKind::rsa2048, TLS1_2_VERSION, {}},
      {"p256 tls1.3", KeyKind::ecdsa_p256, TLS1_3_VERSION, {}},
      {"p384 tls1.2", KeyKind::ecdsa_p384, TLS1_2_VERSION, {}},
      {"ed25519 tls1.3", KeyKind::ed25519, TLS1_3_VERSION, {}},
      {"expired", KeyKind::ecdsa_p256, TLS1_3_VERSION, {"localhost", std::chrono::hours(-48), std::chrono::hours(-24)}},
      {"wrong name",
       KeyKind::ecdsa_p256,
       TLS1_3_VERSION,
       {"elsewhere.example", std::chrono::hours(-1), std::chrono::hours(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = testing::make_identity(c.kind, c.options);
    auto server_ctx = testing::make_server_context(id);
    limit_server_version(server_ctx, c.version);
    auto slot = std::make_shared<CapturedSlot>();
    auto client_ctx = make_client_context(std::make_shared<TofuVerifier>(slot));
    auto out = handshake(server_ctx, client_ctx);
    EXPECT_TRUE(out.ok) << out.error;
    // The captured fingerprint is the server certificate's, for each key type and TLS version.
    EXPECT_EQ(slot->read(), cert_fingerprint(id.der));
  }
}

TEST(TofuVerifier, SecondCheckReplacesTheCapturedFingerprint) {
  auto a = testing::make_identity(KeyKind::ecdsa_p256);
  auto b = testing::make_identity(KeyKind::ecdsa_p256);
  auto slot = std::make_shared<CapturedSlot>();
  TofuVerifier verifier(slot);
  EXPECT_FALSE(slot->read().has_value());
  EXPECT_FALSE(verifier.check_server_certificate(a.der).has_value());
  // The capture keeps only the latest certificate, as read() and the debug text show.
  EXPECT_FALSE(verifier.check_server_certificate(b.der).has_value());
  EXPECT_EQ(slot->read(), cert_fingerprint(b.der));
  EXPECT_EQ(verifier.debug_description(), "TofuVerifier { captured: Some(\"" + cert_fingerprint(b.der) + "\") }");
}

TEST(PinnedVerifier, AcceptsOnlyTheExactFingerprint) {
  auto id =
      testing::make_identity(KeyKind::ecdsa_p256, {"wrong.example", std::chrono::hours(-48), std::chrono::hours(-24)});
  auto other = testing::make_identity(KeyKind::ecdsa_p256);
  const std::string right = cert_fingerprint(id.der);
  std::string upper = right;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string wrong = cert_fingerprint(other.der);
  struct Case {
    const char* name;
    std::string expected;
    bool accepted;
  };
  // Comparison is on the exact string. Upper-case or padded copies are refused, while the right
  // fingerprint is accepted even for an expired, wrongly named certificate.
  const Case cases[] = {
      {"exact (expired, wrongly named)", right, true},
      {"upper case", upper, false},
      {"trailing space", right + " ", false},
      {"another certificate", wrong, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server_ctx = testing::make_server_context(id);
    auto client_ctx = make_client_context(std::make_shared<PinnedVerifier>(c.expected));
    auto out = handshake(server_ctx, client_ctx);
    EXPECT_EQ(out.ok, c.accepted);
    if (!c.accepted) {
      // The refusal names the expected value as given and the fingerprint actually received.
      EXPECT_EQ(out.error, "certificate fingerprint mismatch: expected " + c.expected + ", got " + right);
    }
  }
}

TEST(Verifiers, PeerWithoutTheCertificatesKeyFailsTheHandshake) {
  struct Case {
    const char* name;
    KeyKind kind;
    int version;
  };
  const Case cases[] = {
      {"ecdsa tls1.3", KeyKind::ecdsa_p256, TLS1_3_VERSION},
      {"ecdsa tls1.2", KeyKind::ecdsa_p256, TLS1_2_VERSION},
      {"rsa tls1.3", KeyKind::rsa2048, TLS1_3_VERSION},
      {"rsa tls1.2", KeyKind::rsa2048, TLS1_2_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = testing::make_identity(c.kind);
    // The certificate is genuine, so the pinned fingerprint matches; the failure comes from the
    // handshake signature made with the impostor key.
    auto impostor_key = testing::make_impostor_key(id);
    for (bool pinned : {false, true}) {
      auto server_ctx = testing::make_server_context(id, impostor_key.get());
      limit_server_version(server_ctx, c.version);
      std::shared_ptr<CertificateVerifier> verifier;
      if (pinned) {
        verifier = std::make_shared<PinnedVerifier>(cert_fingerprint(id.der));
      } else {
        verifier = std::make_shared<TofuVerifier>(std::make_shared<CapturedSlot>());
      }
      auto client_ctx = make_client_context(verifier);
      EXPECT_FALSE(handshake(server_ctx, client_ctx).ok) << (pinned ? "pinned" : "tofu");
    }
  }
}

TEST(Verifiers, KeysWithoutAnAcceptedSignatureAlgorithmFail) {
  // The client's key check refuses these even when the pinned fingerprint matches; the server runs
  // at security level 0, so it can present them.
  for (auto kind : {KeyKind::ecdsa_p521, KeyKind::ed448, KeyKind::rsa1024}) {
    auto id = testing::make_identity(kind);
    for (bool pinned : {false, true}) {
      // The trace value is the kind's enum index times two plus the pinned flag, e.g. ed448 pinned
      // gives 11.
      SCOPED_TRACE(static_cast<int>(kind) * 2 + pinned);
      auto server_ctx = testing::make_server_context(id);
      std::shared_ptr<CertificateVerifier> verifier;
      if (pinned) {
        verifier = std::make_shared<PinnedVerifier>(cert_fingerprint(id.der));
      } else {
        verifier = std::make_shared<TofuVerifier>(std::make_shared<CapturedSlot>());
      }
      auto client_ctx = make_client_context(verifier);
      EXPECT_FALSE(handshake(server_ctx, client_ctx).ok);
    }
  }
}

TEST(ClientContext, OffersTheFixedSuitesGroupsAndSchemes) {
  auto id = testing::make_identity(KeyKind::ecdsa_p256);
  testing::HelloRecorder recorder;
  auto server_ctx = testing::make_server_context(id, nullptr, &recorder);
  auto tofu_ctx = make_client_context(std::make_shared<TofuVerifier>(std::make_shared<CapturedSlot>()));
  auto pinned_ctx = make_client_context(std::make_shared<PinnedVerifier>(cert_fingerprint(id.der)));
  // One handshake names a host and the other an IP address, covering both server-name cases.
  ASSERT_TRUE(handshake(server_ctx, tofu_ctx, "localhost").ok);
  ASSERT_TRUE(handshake(server_ctx, pinned_ctx, "127.0.0.1").ok);
  auto hellos = recorder.hellos();
  ASSERT_EQ(hellos.size(), 2u);
  const std::vector<std::uint16_t> suites = {0x1302, 0x1301, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8};
  const std::vector<std::uint16_t> groups = {0x001d, 0x0017, 0x0018};
  for (const auto& hello : hellos) {
    // Both contexts offer the same suites and groups in the same order, since base_context sets
    // them alike.
    EXPECT_EQ(hello.cipher_suites, suites);
    EXPECT_EQ(hello.groups, groups);
    EXPECT_FALSE(hello.alpn_offered);
  }
  // The two verifiers offer different scheme lists, and each context passes on its verifier's list
  // in that verifier's order.
  EXPECT_EQ(hellos[0].signature_schemes, (std::vector<std::uint16_t>{0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603,
                                                                     0x0804, 0x0805, 0x0806, 0x0807, 0x0808}));
  EXPECT_EQ(hellos[1].signature_schemes,
            (std::vector<std::uint16_t>{0x0503, 0x0403, 0x0807, 0x0806, 0x0805, 0x0804, 0x0601, 0x0501, 0x0401}));
  EXPECT_EQ(hellos[0].server_name, "localhost");
  EXPECT_EQ(hellos[1].server_name, "");  // no name indication for an address
}

TEST(ClientContext, SystemAuthoritiesRefuseASelfSignedServer) {
  auto id = testing::make_identity(KeyKind::ecdsa_p256);
  auto server_ctx = testing::make_server_context(id);
  auto client_ctx = make_system_ca_client_context();
  // The self-signed certificate chains to no system authority, so standard verification refuses
  // it.
  EXPECT_FALSE(handshake(server_ctx, client_ctx).ok);
}

}  // namespace
}  // namespace halvo::trust
