/*
 * Tests the URL parser, the public-address check and the connect path, the last against a real TLS
 * server on loopback. TlsTestServer runs its own io_context on a thread and keeps every accepted
 * stream open. ConnectTest runs a second io_context on a thread that a work guard keeps busy,
 * gives each test a fresh temporary folder for trust stores, and drives connect on a strand
 * through a future. HALVO_TEST_LOOPBACK_IS_PUBLIC is set where loopback must pass the
 * public-address check, and TearDown clears it.
 */
#include "net/address.h"
#include "net/connect.h"
#include "net/url.h"

#include "trust/fingerprint.h"
#include "trust/testing/test_certs.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace halvo::net {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

// Turns the outcome into a string so a table can compare error texts directly; only UrlError is
// caught, so any other exception escapes and fails the test.
std::string url_error(std::string_view text, std::string_view scheme = "https") {
  try {
    parse_url(text, scheme);
  } catch (const UrlError& e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(Url, FormsThatAreAccepted) {
  // The expected parts of one input; the port is compared as the decimal string the parser stores.
  struct Case {
    std::string text, host, port, authority, target;
  };
  const Case cases[] = {
      {"https://chat.example", "chat.example", "443", "chat.example", "/"},
      {"https://chat.example:8443/api/v1/ws?v=1#top", "chat.example", "8443", "chat.example:8443", "/api/v1/ws?v=1"},
      {"https://Chat.Example:443/x", "Chat.Example", "443", "Chat.Example:443", "/x"},
      {"https://127.0.0.1:9601?q", "127.0.0.1", "9601", "127.0.0.1:9601", "/?q"},
      {"https://[::1]:9601/a", "::1", "9601", "[::1]:9601", "/a"},
      {"https://[fe80::1]/", "fe80::1", "443", "[fe80::1]", "/"},
      {"https://h:/p", "h", "443", "h:", "/p"},
      // Spaces and what a request line cannot carry go percent-encoded.
      {"https://h/a b/\"c\"?x=1 2&y=<{|}>", "h", "443", "h", "/a%20b/%22c%22?x=1%202&y=%3C%7B%7C%7D%3E"},
      {"https://h/caf\xc3\xa9?%zz%41", "h", "443", "h", "/caf%C3%A9?%25zz%41"},
  };
  for (const auto& c : cases) {
    // Names the input in every failure reported inside this iteration.
    SCOPED_TRACE(c.text);
    Url url = parse_url(c.text, "https");
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.authority, c.authority);
    EXPECT_EQ(url.target, c.target);
  }
  // The scheme is an argument, so the same parser serves WebSocket URLs when it is told "wss".
  EXPECT_EQ(parse_url("wss://h:9/api/v1/ws", "wss").target, "/api/v1/ws");
}

TEST(Url, FormsThatAreRefusedWithAClearError) {
  const std::string user_info = "invalid URL: user information (a name or password before \"@\") is not allowed";
  const std::string control = "invalid URL: it contains control characters";
  // The NUL case is built with an explicit length of 13 so the byte stays in the string instead of
  // ending the literal; the CR LF case shows that a header line cannot be carried in through the
  // path.
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:pw@127.0.0.1:9601/api", user_info},
      {"https://@h/", user_info},
      {"https://a@b@h/", user_info},
      {"https://local host/", "invalid authority in URL"},
      {"https://h\xc3\xa9/", "invalid authority in URL"},
      {std::string("https://h/a\0b", 13), control},
      {"https://h/a\r\nHost: x", control},
      {"https://h\t/", control},
      {"https://h/\x7f", control},
      {"https:///x", "empty host in URL"},
      {"https://:443/x", "empty host in URL"},
      {"https://h:99999/", "invalid port number in URL"},
      {"https://h:0/", "invalid port number in URL"},
      {"https://h:8a/", "invalid port number in URL"},
      {"https://[::1/", "invalid IPv6 address in URL"},
      {"https://[::1]x/", "invalid authority in URL"},
      {"https://h%41/", "invalid host in URL"},
      {"http://h/", "invalid URL: it must begin with https://"},
  };
  // Each failure is reported with its input text, since no SCOPED_TRACE is used here.
  for (const auto& [text, error] : cases) EXPECT_EQ(url_error(text), error) << text;
  // A user part is refused under any scheme, not only https.
  EXPECT_EQ(url_error("wss://u@h/api/v1/ws", "wss"), user_info);
}

TEST(Address, OnlyPublicAddressesPass) {
  const std::pair<const char*, const char*> cases[] = {
      {"93.184.216.34", nullptr},
      {"8.8.8.8", nullptr},
      {"172.32.0.1", nullptr},
      {"100.128.0.1", nullptr},
      {"198.20.0.1", nullptr},
      {"223.255.255.255", nullptr},
      {"2606:4700::1111", nullptr},
      {"0.1.2.3", "this-network"},
      {"10.0.0.1", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"192.168.1.1", "private"},
      {"100.64.0.1", "shared"},
      {"100.127.255.255", "shared"},
      {"127.0.0.1", "loopback"},
      {"127.255.0.9", "loopback"},
      {"169.254.169.254", "link-local"},
      {"192.0.0.8", "protocol-assignment"},
      {"192.0.2.1", "documentation"},
      {"198.51.100.7", "documentation"},
      {"203.0.113.9", "documentation"},
      {"198.18.0.1", "benchmarking"},
      {"198.19.255.255", "benchmarking"},
      {"224.0.0.1", "multicast"},
      {"239.255.255.250", "multicast"},
      {"240.0.0.1", "reserved"},
      {"255.255.255.255", "reserved"},
      {"::", "unspecified"},
      {"::1", "loopback"},
      {"::ffff:127.0.0.1", "IPv4-mapped"},
      {"::ffff:8.8.8.8", "IPv4-mapped"},
      {"::127.0.0.1", "IPv4-compatible"},
      {"64:ff9b::c0a8:101", "IPv4-translated"},
      {"2002:c0a8:101::1", "6to4"},
      {"fc00::1", "unique-local"},
      {"fd12:3456::1", "unique-local"},
      {"fe80::1", "link-local"},
      {"febf::1", "link-local"},
      {"ff02::1", "multicast"},
      {"2001:db8::1", "documentation"},
  };
  for (const auto& [text, kind] : cases) {
    // make_address throws on text it cannot parse, so every entry must be a valid address literal.
    auto got = non_public_kind(asio::ip::make_address(text));
    // A null kind means the address must be accepted, so it is turned into nullopt for the
    // comparison.
    EXPECT_EQ(got, kind ? std::optional<std::string>(kind) : std::nullopt) << text;
  }
  // The test switch lets loopback stand in for an outside host, nothing else.
  EXPECT_EQ(non_public_kind(asio::ip::make_address("127.0.0.1"), true), std::nullopt);
  // The switch covers IPv6 loopback as well as 127.0.0.1.
  EXPECT_EQ(non_public_kind(asio::ip::make_address("::1"), true), std::nullopt);
  EXPECT_EQ(non_public_kind(asio::ip::make_address("10.0.0.1"), true), "private");
  EXPECT_EQ(non_public_kind(asio::ip::make_address("::ffff:127.0.0.1"), true), "IPv4-mapped");
}

// A TLS server on loopback that completes handshakes and holds connections.
class TlsTestServer {
 public:
  // Binding port 0 lets the system pick a free port, which port() reads back. The accept loop is
  // spawned before the thread starts run(), so run() has work and does not return at once.
  explicit TlsTestServer(const trust::testing::Identity& identity)
      : tls_(trust::testing::make_server_context(identity)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return even though an accept is pending, and join() waits for that before
  // the members the thread uses are destroyed.
  ~TlsTestServer() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  // One coroutine accepts on the server's only thread, so held_ is touched from that thread alone;
  // an accept error ends the loop.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Keeping the stream in held_ leaves the connection open after the handshake instead of
      // closing it when this iteration ends.
      auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls_);
      held_.push_back(stream);
      // The handshake result is ignored: the tests judge only what the client reports.
      stream->async_handshake(asio::ssl::stream_base::server, [](boost::system::error_code) {});
    }
  }
  // Declaration order matters: io_ and tls_ are built before acceptor_ uses io_, the held_ streams
  // are destroyed before tls_, and thread_ is started in the constructor body, once every member
  // exists.
  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<asio::ssl::stream<tcp::socket>>> held_;
  std::thread thread_;
};

class ConnectTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder; a failed
  // ASSERT here ends the test before its body runs.
  void SetUp() override {
    char tmpl[] = "/tmp/halvo-net-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The thread runs io_ for the whole test; work_ keeps run() from returning while no coroutine
    // is queued.
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // Dropping the guard lets run() return once the queued work is done, so the join below ends.
    work_.reset();
    thread_.join();
    fs::remove_all(dir_);
    // Cleared here so that a switch set by one test does not reach later tests.
    unsetenv("HALVO_TEST_LOOPBACK_IS_PUBLIC");
  }
  // Stores are cached per folder: a prepared trust store goes in a folder of its own.
  ConnectResult open(const std::string& text, bool server_trust, const std::string& folder = "data") {
    // A new strand for each call; the connection and the coroutine both run on it.
    auto strand = asio::make_strand(io_);
    // The closure `run` must outlive the coroutine, which reads its by-value captures through it;
    // it does, because get() below blocks until the coroutine ends.
    auto run = [this, text, server_trust, strand, folder]() -> asio::awaitable<ConnectResult> {
      // The second argument is server_trust: true selects the pinned-fingerprint path, false the
      // public-address and system-authority path, as the tests below show.
      TlsConnection connection(strand, server_trust);
      co_return co_await connect(connection, parse_url(text, "https"), dir_ / folder,
                                 std::chrono::steady_clock::now() + std::chrono::seconds(20), "20s");
    };
    // use_future hands the result, or the exception, to this thread, which blocks while thread_
    // runs the coroutine.
    return asio::co_spawn(strand, run(), asio::use_future).get();
  }
  fs::path dir_;
  asio::io_context io_;
  // Built on io_ during construction, so io_ must be declared before it; it is held in an optional
  // so TearDown can release it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
};

TEST_F(ConnectTest, TrustPathChecksThePinOnlyAndGivesATypedVerdict) {
  // The certificate names only a DNS name; the server is reached by address.
  trust::testing::IdentityOptions options;
  // The URL below uses the address, so a passing pin check shows that the certificate's name is
  // not compared with the host.
  options.common_name = "chat.example";
  auto identity = trust::testing::make_identity(trust::testing::KeyKind::ecdsa_p256, options);
  TlsTestServer server(identity);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  // The trust key is the URL's authority as written, host and port.
  const std::string key = "127.0.0.1:" + std::to_string(server.port());
  const std::string fp = trust::cert_fingerprint(identity.der);

  // The first connection finds no store, pins the fingerprint and reports first use; the second
  // finds the pin and reports trusted.
  auto first = open(url, true);
  EXPECT_EQ(first.verdict, Verdict::trusted_first_use) << first.message;
  EXPECT_EQ(first.fingerprint, fp);
  EXPECT_EQ(first.trust_key, key);
  EXPECT_EQ(open(url, true).verdict, Verdict::trusted);

  const std::string other =
      trust::cert_fingerprint(trust::testing::make_identity(trust::testing::KeyKind::rsa2048).der);
  fs::create_directory(dir_ / "changed");
  // Writes one JSON object that maps the trust key to another certificate's fingerprint, in a
  // folder of its own.
  std::ofstream(dir_ / "changed" / "certs.json") << "{\"" << key << "\":\"" << other << "\"}";
  auto changed = open(url, true, "changed");
  EXPECT_EQ(changed.verdict, Verdict::mismatch);
  EXPECT_TRUE(changed.message.starts_with("Certificate fingerprint changed for " + key + ".")) << changed.message;
  // On a mismatch the result still carries the fingerprint the server actually presented.
  EXPECT_EQ(changed.fingerprint, fp);

  fs::create_directory(dir_ / "broken");
  std::ofstream(dir_ / "broken" / "certs.json") << "not json";
  // An unreadable store gives its own verdict instead of a first-use pin.
  EXPECT_EQ(open(url, true, "broken").verdict, Verdict::trust_store_failed);
}

TEST_F(ConnectTest, OtherHostsReachPublicAddressesOnlyAndNeedASystemAuthority) {
  auto identity = trust::testing::make_identity(trust::testing::KeyKind::ecdsa_p256);
  TlsTestServer server(identity);
  const std::string port = std::to_string(server.port());
  // Each way of naming loopback (the address, the name and the IPv4-mapped form) is refused before
  // any handshake, with a message that names the public-address rule.
  for (const std::string host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]"}) {
    auto refused = open("https://" + host + ":" + port + "/", false);
    EXPECT_EQ(refused.verdict, Verdict::failed) << host;
    EXPECT_TRUE(refused.message.starts_with("refused to connect to ")) << refused.message;
    EXPECT_NE(refused.message.find("only public addresses"), std::string::npos) << refused.message;
  }
  // Through the test switch the loopback server stands in for an outside
  // host: it is reached, and its certificate is refused by the system check.
  setenv("HALVO_TEST_LOOPBACK_IS_PUBLIC", "1", 1);
  // The same server, now reachable: this time the refusal comes from certificate verification.
  auto reached = open("https://127.0.0.1:" + port + "/", false);
  EXPECT_EQ(reached.verdict, Verdict::failed);
  EXPECT_NE(reached.message.find("certificate verify failed"), std::string::npos) << reached.message;
  // This path writes no pin file.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "certs.json"));
}

TEST_F(ConnectTest, DeadlineEndsAHandshakeThatNeverCompletes) {
  // quiet is never run, so the listener's socket completes TCP connections through the system
  // backlog but nothing reads or writes them, and the TLS handshake waits forever.
  asio::io_context quiet;
  tcp::acceptor listener(quiet, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto strand = asio::make_strand(io_);
  // Captures by reference stay valid because get() below waits for the coroutine to end.
  auto run = [&]() -> asio::awaitable<ConnectResult> {
    TlsConnection connection(strand, true);
    // dir_ itself is the store folder here; nothing is pinned because the handshake never
    // completes.
    co_return co_await connect(
        connection, parse_url("https://127.0.0.1:" + std::to_string(listener.local_endpoint().port()), "https"), dir_,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(200), "200ms");
  };
  auto result = asio::co_spawn(strand, run(), asio::use_future).get();
  EXPECT_EQ(result.verdict, Verdict::timed_out);
  // The label passed as the last argument appears word for word in the message.
  EXPECT_EQ(result.message, "connect timed out after 200ms");
}

}  // namespace
}  // namespace halvo::net
