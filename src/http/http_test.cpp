/*
 * Tests host_fetch and download_to_file end to end against an HTTPS test server on loopback, with
 * a new temporary data directory and a two-thread io_context for each test. Requests are spawned
 * into futures, and the server's record of accepted connections, ended connections and parsed
 * requests is waited on to see what reached it. StreamProbe plays the page's side of a streamed
 * body, granting credit and flagging any data message sent beyond it. Cases cover trust on first
 * use, changed pins, public addresses, URL and request checks, cancels, statuses, limits,
 * time-outs, uploads in pieces, streaming and connection reuse.
 */
#include "frame/testing/recording_sink.h"
#include "http/download.h"
#include "http/host_fetch.h"

#include "frame/command_error.h"
#include "http/testing/https_test_server.h"
#include "trust/fingerprint.h"
#include "trust/testing/test_certs.h"
#include "trust/trust_store.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

namespace halvo::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using asio::ip::tcp;
using nlohmann::json;
using trust::testing::Identity;
using trust::testing::KeyKind;

// Long enough that only a hang reaches it; every wait returns as soon as its condition holds.
constexpr auto kPatience = std::chrono::seconds(30);  // guards against hanging only
using frame::testing::RecordingSink;

using testing::Handler;
using testing::HttpsTestServer;
using testing::respond;
using testing::ServerOptions;
using testing::ServerRequest;
using testing::ServerResponse;

// All 256 byte values in order, so a body shows NUL and bytes above 127 pass unchanged.
std::string all_byte_values() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Base64 written out by hand for the fixtures.
std::string b64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes gives four characters; for example "Man", 0x4D616E, gives
  // "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  // One byte left gives two characters and "=="; for example "x" gives "eA==", the value used in
  // the two-bodies case.
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// "<absent>" stands for a missing header, so a failed comparison shows it by name rather than as
// an empty string.
std::string header_of(const ServerRequest& req, std::string_view name) {
  auto it = req.find(name);
  return it == req.end() ? "<absent>" : std::string(it->value());
}

// The first pair whose name matches exactly; unlike the server's field lookup, case matters here.
std::string header_of(const json& answer, std::string_view name) {
  for (const auto& pair : answer.at("headers")) {
    if (pair[0] == name) return pair[1];
  }
  return "<absent>";
}

class HostFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX and creates the directory, so no trust record carries over from
    // another test.
    char tmpl[] = "/tmp/halvo-http-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The work guard keeps run() from returning while nothing is queued; two threads run handlers
    // at once, so code that relies on its strand runs under real concurrency.
    work_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    // The guard goes and the context stops before the joins, so both threads leave run().
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    fs::remove_all(dir_);
  }

  static json request(std::string url, bool server_trust = true, std::string method = "GET") {
    // Shared by all tests so every request gets a new rid; reusing one would take over the key of
    // an earlier request in the registry.
    static std::atomic<int> next_rid{1};
    return json{{"rid", next_rid++},        {"url", std::move(url)}, {"method", std::move(method)},
                {"headers", json::array()}, {"body", nullptr},       {"serverTrust", server_trust}};
  }

  // Spawns the host_fetch awaitable on the context; use_future hands its result or its exception
  // to the calling thread.
  std::future<json> fetch(const json& req, FetchLimits limits = {}, const std::string& label = "main",
                          std::optional<BodyStream> stream = std::nullopt) {
    return asio::co_spawn(io_.get_executor(),
                          host_fetch(req, dir_, events_, registry_, label, limits, std::move(stream)),
                          asio::use_future);
  }

  // Turns an outcome into text so cases can compare it: a CommandError's text, "<no error>" on
  // success, or "<no answer>" when nothing came within kPatience.
  static std::string error_of(std::future<json> f) {
    if (f.wait_for(kPatience) != std::future_status::ready) return "<no answer>";
    try {
      f.get();
    } catch (const frame::CommandError& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("<other exception> ") + e.what();
    }
    return "<no error>";
  }

  // null when no certs.json exists, which shows nothing was recorded.
  json certs() {
    std::ifstream in(dir_ / "certs.json");
    if (!in) return nullptr;
    return json::parse(in);
  }

  void write_certs(const json& content) { std::ofstream(dir_ / "certs.json") << content.dump(); }

  fs::path dir_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  RecordingSink events_;
  CancelRegistry registry_;
};

// The page's side of a streamed response: the head, the channel's messages,
// and the credit it granted so far.
class StreamProbe {
 public:
  BodyStream stream() {
    // answer_head keeps the head. send records each message, counts data messages and flags any
    // beyond the credit granted so far, and always returns true, as a page that stays.
    return BodyStream{[this](json head) {
                        std::lock_guard lock(mutex_);
                        head_ = std::move(head);
                        changed_.notify_all();
                      },
                      [this](std::span<const std::uint8_t> bytes) {
                        std::lock_guard lock(mutex_);
                        messages_.emplace_back(bytes.begin(), bytes.end());
                        // Set when data message number n arrives with n above granted_: after one
                        // grant of 4, a fifth data message sets it.
                        if (!bytes.empty() && bytes[0] == kFrameData && ++data_messages_ > granted_)
                          over_credit_ = true;
                        changed_.notify_all();
                        return true;
                      }};
  }
  // Grants credit the way "fetch_read_body" does; counted before the host
  // can use it.
  void grant(CancelRegistry& registry, const json& req) {
    {
      std::lock_guard lock(mutex_);
      granted_ += kReadCredit;
    }
    // The label is always "main", the label every streaming test uses.
    host_fetch_read_body(registry, "main", json{{"rid", req["rid"]}});
  }
  std::optional<json> wait_head() {
    std::unique_lock lock(mutex_);
    // Returns the head, or nothing once kPatience has passed without one.
    changed_.wait_for(lock, kPatience, [&] { return head_.has_value(); });
    return head_;
  }
  // Waits until the body ended (end or error message) or `count` data
  // messages came; true when the body ended.
  bool wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Wakes on every message, so a count reached or the end returns at once.
    changed_.wait_for(lock, kPatience, [&] { return ended() || data_messages_ >= count; });
    return ended();
  }
  std::size_t data_messages() {
    std::lock_guard lock(mutex_);
    return data_messages_;
  }
  std::size_t granted() {
    std::lock_guard lock(mutex_);
    return granted_;
  }
  std::vector<std::vector<std::uint8_t>> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool over_credit() {
    std::lock_guard lock(mutex_);
    return over_credit_;
  }

 private:
  bool ended() const {
    // The body has ended when the last message began with kFrameEnd or kFrameError; at(0) throws
    // on an empty message rather than reading past it.
    return !messages_.empty() && (messages_.back().at(0) == kFrameEnd || messages_.back().at(0) == kFrameError);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<json> head_;
  std::vector<std::vector<std::uint8_t>> messages_;
  std::size_t data_messages_ = 0;
  std::size_t granted_ = 0;
  bool over_credit_ = false;
};

// Bytes that do not match by chance when a chunk is out of place: i * 7 runs through every byte
// value each 256 bytes, and i / 251 shifts that run every 251 bytes. For example i = 1 gives 7,
// and i = 251 gives (1757 + 1) & 0xff = 222.
std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

// The exact failure text for a host whose stored fingerprint differs from the served one, naming
// the key and both fingerprints.
std::string mismatch_text(const std::string& key, const std::string& stored, const std::string& current) {
  return "Certificate fingerprint changed for " + key + ".\nStored:  " + stored + "\nCurrent: " + current +
         "\nThis may indicate a man-in-the-middle attack or a server certificate rotation."
         "\nUse accept_cert_fingerprint to trust the new certificate.";
}

// The first request records the fingerprint and emits one first-use event; the second shows a
// known host adds neither a record nor an event, and that bodyBase64 reaches the server byte for
// byte.
TEST_F(HostFetchTest, FirstUseRecordsTheServerThenTrustsIt) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  const std::string fp = trust::cert_fingerprint(identity.der);
  HttpsTestServer server(identity, [](const ServerRequest&) {
    return respond(200, all_byte_values(), {{"X-Reply", "caf\xe9"}, {"Content-Type", "application/octet-stream"}});
  });

  // The space in the query must arrive as "%20" and the fragment is never sent, as the check on
  // the target shows.
  json req = request(server.url("/api/v1/users/@me?x=1 2#frag"), true, "POST");
  // A Content-Length the body does not have; the server must still see the body's real size.
  req["headers"] = json::array({json::array({"Authorization", "Bearer t0k"}), json::array({"Content-Length", "999"})});
  req["body"] = R"({"a":"é"})";
  json answer = fetch(req).get();

  EXPECT_EQ(answer.at("status"), 200);
  EXPECT_EQ(answer.at("statusText"), "OK");
  EXPECT_EQ(answer.at("bodyBase64"), b64(all_byte_values()));
  // The server's byte 0xE9 arrives as U+00E9.
  EXPECT_EQ(header_of(answer, "X-Reply"), "caf\u00e9");  // header bytes read as Latin-1
  EXPECT_EQ(certs(), (json{{server.key(), fp}}));
  const std::string first_use =
      "cert-tofu " + json{{"fingerprint", fp}, {"host", server.key()}, {"status", "trusted_first_use"}}.dump();
  EXPECT_EQ(events_.events(), std::vector<std::string>{first_use});

  // wait gives the server's recorded state once the predicate holds.
  auto seen = server.wait([](const auto& s) { return s.requests.size() == 1; });
  ASSERT_EQ(seen.requests.size(), 1u);
  const auto& got = seen.requests[0];
  EXPECT_EQ(got.method_string(), "POST");
  EXPECT_EQ(got.target(), "/api/v1/users/@me?x=1%202");
  EXPECT_EQ(header_of(got, "Authorization"), "Bearer t0k");
  EXPECT_EQ(header_of(got, "Host"), server.key());
  EXPECT_EQ(header_of(got, "Content-Length"), std::to_string(got.body().size()));
  EXPECT_EQ(got.body(), R"({"a":"é"})");

  // Known now: trusted without a new record or event; a byte body arrives as sent.
  json again = request(server.url("/upload"), true, "PUT");
  again["bodyBase64"] = b64(all_byte_values());
  EXPECT_EQ(fetch(again).get().at("status"), 200);
  seen = server.wait([](const auto& s) { return s.requests.size() == 2; });
  ASSERT_EQ(seen.requests.size(), 2u);
  EXPECT_EQ(seen.requests[1].body(), all_byte_values());
  EXPECT_EQ(certs(), (json{{server.key(), fp}}));
  EXPECT_EQ(events_.events(), std::vector<std::string>{first_use});
}

TEST_F(HostFetchTest, ChangedCertificateIsRefusedBeforeAnyRequestByte) {
  auto identity = trust::testing::make_identity(KeyKind::rsa2048);
  auto previous = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [](const ServerRequest&) { return respond(200, "secret answer"); });
  const std::string stored = trust::cert_fingerprint(previous.der);
  const std::string current = trust::cert_fingerprint(identity.der);

  // Records another key's fingerprint for this host, so the served certificate is a mismatch.
  write_certs(json{{server.key(), stored}});
  json req = request(server.url("/api/v1/auth/login"), true, "POST");
  req["body"] = R"({"password":"hunter2"})";
  const std::string expected = mismatch_text(server.key(), stored, current);
  EXPECT_EQ(error_of(fetch(req)), expected);
  EXPECT_EQ(certs(), (json{{server.key(), stored}}));
  const json event{{"fingerprint", current}, {"host", server.key()}, {"message", expected}, {"status", "mismatch"}};
  EXPECT_EQ(events_.events(), std::vector<std::string>{"cert-tofu " + event.dump()});
  // Every accepted connection ended with no request parsed and no leftover bytes: the host stopped
  // right after the handshake.
  auto seen = server.wait([](const auto& s) { return s.ended == s.accepted && s.accepted >= 1; });
  EXPECT_EQ(seen.ended, seen.accepted);
  EXPECT_TRUE(seen.requests.empty());
  EXPECT_EQ(seen.unparsed_bytes, 0u);
}

TEST_F(HostFetchTest, TrustPathChecksThePinNotTheName) {
  // A self-hosted server reached by its address, with a certificate that
  // names only a DNS name: REST sign-in works as the WebSocket does.
  trust::testing::IdentityOptions options;
  options.common_name = "chat.example";
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256, options);
  HttpsTestServer server(identity, [](const ServerRequest&) { return respond(200, R"({"token":"t"})"); });
  const std::string port = std::to_string(server.port());
  // The certificate names only chat.example while the URL uses an address, so only the pin can let
  // this through.
  json login = request("https://127.0.0.1:" + port + "/api/v1/auth/login", true, "POST");
  login["body"] = R"({"username":"u","password":"p"})";
  EXPECT_EQ(fetch(login).get().at("status"), 200);
  EXPECT_EQ(fetch(request("https://localhost:" + port + "/api/v1/users/@me")).get().at("status"), 200);
  const std::string fp = trust::cert_fingerprint(identity.der);
  // Each authority gets its own record with the same fingerprint: records are kept by host and
  // port, not by the certificate's name.
  EXPECT_EQ(certs(), (json{{"127.0.0.1:" + port, fp}, {"localhost:" + port, fp}}));
}

TEST_F(HostFetchTest, OtherHostsReachPublicAddressesOnlyAndNeedASystemAuthority) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [](const ServerRequest&) { return respond(200); });
  // A record for the host exists, but without serverTrust it plays no part.
  write_certs(json{{server.key(), trust::cert_fingerprint(identity.der)}});  // not consulted
  const std::string refused = error_of(fetch(request(server.url("/preview"), false)));
  EXPECT_EQ(refused,
            "refused to connect to localhost: only public addresses are reached for other hosts than the chat "
            "server, and it resolves to 127.0.0.1 (loopback)");
  // Refused before connecting: the server accepted nothing.
  EXPECT_EQ(server.wait([](const auto&) { return true; }).accepted, 0u);

  // Through the test switch the loopback server stands in for an outside host.
  setenv("HALVO_TEST_LOOPBACK_IS_PUBLIC", "1", 1);
  // With loopback counted as public the connection is made, and the system's authorities do not
  // know the test certificate.
  const std::string error = error_of(fetch(request(server.url("/preview"), false)));
  unsetenv("HALVO_TEST_LOOPBACK_IS_PUBLIC");
  EXPECT_TRUE(error.starts_with("TLS handshake with " + server.key() + " failed: ")) << error;
  EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
  // Neither a record added nor an event for a host checked against the system's authorities.
  EXPECT_EQ(certs(), (json{{server.key(), trust::cert_fingerprint(identity.der)}}));
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(server.wait([](const auto& s) { return s.ended == 1; }).requests.empty());
}

TEST_F(HostFetchTest, OnlyHttpsUrlsAreServed) {
  // Wrong case, other schemes, no scheme and the empty string all get the same refusal, and certs
  // stays null since nothing connected.
  for (const char* url :
       {"http://localhost:1/", "HTTPS://localhost/", "wss://localhost/", "ftp://localhost/", "localhost/x", ""}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(error_of(fetch(request(url))), "Only https:// URLs are permitted");
  }
  EXPECT_EQ(certs(), nullptr);
}

TEST_F(HostFetchTest, BadRequestsGetClearErrors) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string error;
  };
  // Each case changes one field of a valid request, and the error comes from checking the request,
  // before any connection.
  const std::vector<Case> cases = {
      {"no rid", [](json& r) { r.erase("rid"); }, "missing or invalid `rid`: an integer is required"},
      {"text rid", [](json& r) { r["rid"] = "1"; }, "missing or invalid `rid`: an integer is required"},
      {"no url", [](json& r) { r.erase("url"); }, "missing or invalid `url`: a string is required"},
      {"method with space", [](json& r) { r["method"] = "GET /x"; }, "invalid HTTP method: GET /x"},
      {"header injection",
       [](json& r) {
         // CR LF in a value would begin a new header line, so the value is refused.
         r["headers"] = json::array({json::array({"X-A", "1\r\nX-Evil: 2"})});
       },
       "invalid value for header X-A"},
      {"header name",
       [](json& r) {
         r["headers"] = json::array({json::array({"X A", "1"})});
       },
       "invalid header name: X A"},
      {"header beyond Latin-1",
       [](json& r) {
         // The euro sign has no Latin-1 byte, so it cannot stand in a header.
         r["headers"] = json::array({json::array({"X-A", "\u20ac"})});
       },
       "invalid value for header X-A"},
      {"headers not pairs", [](json& r) { r["headers"] = json::array({"X-A"}); },
       "invalid `headers`: a list of [name, value] pairs is required"},
      {"bad base64", [](json& r) { r["bodyBase64"] = "abc"; }, "invalid base64 in `bodyBase64`"},
      {"two bodies",
       [](json& r) {
         r["body"] = "x";
         r["bodyBase64"] = "eA==";
       },
       "only one of `body`, `bodyBase64` and `bodyLength` may be given"},
      {"body and body length",
       [](json& r) {
         r["body"] = "x";
         r["bodyLength"] = 1;
       },
       "only one of `body`, `bodyBase64` and `bodyLength` may be given"},
      {"negative body length", [](json& r) { r["bodyLength"] = -1; }, "invalid `bodyLength`: a byte count is required"},
      {"text body length", [](json& r) { r["bodyLength"] = "5"; }, "invalid `bodyLength`: a byte count is required"},
      {"multipart form",
       [](json& r) {
         r["multipart"] = json::array({json{{"name", "a"}, {"value", "b"}}});
       },
       "`multipart` is not supported: the page sends an encoded form as `body` or `bodyBase64`"},
      {"user information", [](json& r) { r["url"] = "https://user:pw@localhost:1/"; },
       "invalid URL: user information (a name or password before \"@\") is not allowed"},
      {"nul in path", [](json& r) { r["url"] = std::string("https://localhost:1/a\0b", 23); },
       "invalid URL: it contains control characters"},
      {"bad port", [](json& r) { r["url"] = "https://localhost:99999/"; }, "invalid port number in URL"},
      {"empty host", [](json& r) { r["url"] = "https:///x"; }, "empty host in URL"},
      {"control character", [](json& r) { r["url"] = "https://localhost/a\r\nHost: x"; },
       "invalid URL: it contains control characters"},
      {"space in host", [](json& r) { r["url"] = "https://local host/"; }, "invalid authority in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json req = request("https://localhost:1/");
    c.change(req);
    EXPECT_EQ(error_of(fetch(req)), c.error);
  }
}

TEST_F(HostFetchTest, CancelAnswersRequestCancelled) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  // nullopt: the server never answers, so the request waits until it is cancelled.
  HttpsTestServer server(identity, [](const ServerRequest&) { return std::nullopt; });  // never answers

  json req = request(server.url("/api/v1/files/big"));
  auto pending = fetch(req);
  server.wait([](const auto& s) { return s.requests.size() == 1; });
  // Another window's request of the same number is not this one.
  EXPECT_FALSE(registry_.cancel("settings", req["rid"].get<std::int64_t>()));
  EXPECT_EQ(host_fetch_cancel(registry_, "main", json{{"rid", req["rid"]}}), nullptr);
  EXPECT_EQ(error_of(std::move(pending)), "Request cancelled");

  // Cancelled before the task ever ran: no connection is made.
  json early = request(server.url("/api/v1/files/other"));
  // host_fetch registers the ticket before returning, so the cancel on the next line finds it even
  // though the task has not been spawned.
  auto task = host_fetch(early, dir_, events_, registry_, "main");
  EXPECT_TRUE(registry_.cancel("main", early["rid"].get<std::int64_t>()));
  auto answer = asio::co_spawn(io_.get_executor(), std::move(task), asio::use_future);
  EXPECT_EQ(error_of(std::move(answer)), "Request cancelled");
  // Still one accepted connection: the task cancelled in advance never made one.
  EXPECT_EQ(server.wait([](const auto&) { return true; }).accepted, 1u);

  // A request is cancelled once, and a cancel without a request number is
  // refused.
  EXPECT_FALSE(registry_.cancel("main", req["rid"].get<std::int64_t>()));
  // std::async turns the synchronous throw into a future that error_of can read.
  EXPECT_EQ(error_of(std::async([&] { return host_fetch_cancel(registry_, "main", json::object()); })),
            "missing or invalid `rid`: an integer is required");
}

TEST_F(HostFetchTest, StatusesAreAnsweredAsTheyCame) {
  struct Case {
    std::string method;
    std::string path;
    unsigned status;
    std::string body;
    std::string location;
  };
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [](const ServerRequest& req) -> std::optional<ServerResponse> {
    if (req.target() == "/empty") return respond(204);
    // The 302 comes back as it is, its Location header included.
    if (req.target() == "/moved") return respond(302, "see elsewhere", {{"Location", "https://localhost/elsewhere"}});
    if (req.target() == "/missing") return respond(404, R"({"error":"NOT_FOUND","message":"no such file"})");
    return respond(200);
  });
  const std::vector<Case> cases = {
      {"DELETE", "/empty", 204, "", "<absent>"},
      {"GET", "/moved", 302, "see elsewhere", "https://localhost/elsewhere"},
      {"GET", "/missing", 404, R"({"error":"NOT_FOUND","message":"no such file"})", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json answer = fetch(request(server.url(c.path), true, c.method)).get();
    EXPECT_EQ(answer.at("status"), c.status);
    EXPECT_EQ(answer.at("bodyBase64"), b64(c.body));
    EXPECT_EQ(header_of(answer, "Location"), c.location);
  }
  // The redirect was not followed.
  auto seen = server.wait([&](const auto& s) { return s.requests.size() == cases.size(); });
  // Exactly three requests reached the server; following the redirect would have added a fourth.
  EXPECT_EQ(seen.requests.size(), cases.size());
}

TEST_F(HostFetchTest, ResponseBodyBeyondTheLimitIsRefused) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [](const ServerRequest& req) {
    // 1000 bytes sit exactly at the limit below and pass; 1001 bytes fail.
    return respond(200, std::string(req.target() == "/at-limit" ? 1000 : 1001, 'x'));
  });
  FetchLimits limits;
  limits.max_response_body = 1000;
  EXPECT_EQ(fetch(request(server.url("/at-limit")), limits).get().at("bodyBase64"), b64(std::string(1000, 'x')));
  EXPECT_EQ(error_of(fetch(request(server.url("/over")), limits)), "response body exceeds the limit of 1000 bytes");
}

TEST_F(HostFetchTest, ServerThatNeverCompletesTlsTimesOut) {
  // The kernel completes the TCP handshake for the listener; TLS never starts.
  asio::io_context quiet;
  // quiet never runs, so the kernel accepts the TCP connection but nothing answers the TLS
  // handshake.
  tcp::acceptor listener(quiet, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string url = "https://127.0.0.1:" + std::to_string(listener.local_endpoint().port()) + "/";
  FetchLimits limits;
  limits.connect = std::chrono::milliseconds(300);
  // The connect limit of 300ms is reported with its value.
  EXPECT_EQ(error_of(fetch(request(url), limits)), "connect timed out after 300ms");
  EXPECT_EQ(certs(), nullptr);
}

}  // namespace
}  // namespace halvo::http

namespace halvo::http {
namespace {

TEST_F(HostFetchTest, StreamedBodyComesInBoundedChunksOnlyAsThePageAsks) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  // 3 MiB is exactly 12 pieces of 256 KiB; the 12345 extra bytes keep the body from ending on a
  // piece boundary.
  const std::string big = pattern_bytes(3 * 1024 * 1024 + 12345);
  HttpsTestServer server(identity, [&](const ServerRequest& req) -> std::optional<ServerResponse> {
    if (req.target() == "/empty") return respond(204);
    ServerResponse res = respond(200, big, {{"Content-Type", "application/octet-stream"}});
    // With chunked encoding the parser meets framing between the data, which can leave a read with
    // no body bytes.
    if (req.target() == "/chunked") res.chunked(true);
    return res;
  });
  for (const std::string path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    StreamProbe probe;
    json req = request(server.url(path));
    auto done = fetch(req, {}, "main", probe.stream());
    auto head = probe.wait_head();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->at("status"), 200);
    EXPECT_FALSE(head->contains("bodyBase64"));
    EXPECT_EQ(header_of(*head, "Content-Type"), "application/octet-stream");
    // The page asks again whenever it has taken all it asked for.
    for (;;) {
      // Grants 4 messages, then waits until all granted have come or the body ended, and grants
      // again until it ends.
      probe.grant(registry_, req);
      if (probe.wait(probe.granted())) break;
    }
    EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(done.get(), nullptr);
    // No data message went out beyond the credit granted.
    EXPECT_FALSE(probe.over_credit());
    auto messages = probe.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), std::vector<std::uint8_t>{kFrameEnd});
    std::string body;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
      ASSERT_EQ(messages[i].at(0), kFrameData);
      ASSERT_LE(messages[i].size() - 1, kMaxPiece);
      // Every data message carries between 1 and kMaxPiece bytes: a round without body bytes never
      // becomes a message.
      ASSERT_GT(messages[i].size(), 1u);
      body.append(messages[i].begin() + 1, messages[i].end());
    }
    EXPECT_EQ(body.size(), big.size());
    EXPECT_TRUE(body == big);
  }

  // No body: the end follows the head without any credit.
  StreamProbe probe;
  // A 204 has no body, so the end message follows the head without any grant.
  auto done = fetch(request(server.url("/empty")), {}, "main", probe.stream());
  ASSERT_TRUE(probe.wait_head().has_value());
  EXPECT_TRUE(probe.wait(1));
  EXPECT_EQ(probe.messages(), std::vector<std::vector<std::uint8_t>>{{kFrameEnd}});
  EXPECT_EQ(done.get(), nullptr);
}

TEST_F(HostFetchTest, CancelMidStreamEndsTheBodyWithRequestCancelled) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  const std::string big = pattern_bytes(4 * 1024 * 1024);
  HttpsTestServer server(identity, [&](const ServerRequest&) { return respond(200, big); });
  StreamProbe probe;
  json req = request(server.url("/big"));
  auto done = fetch(req, {}, "main", probe.stream());
  ASSERT_TRUE(probe.wait_head().has_value());
  probe.grant(registry_, req);
  // One grant of 4 pieces cannot finish a 4 MiB body, so wait returns false once 4 data messages
  // came.
  EXPECT_FALSE(probe.wait(1));
  EXPECT_EQ(host_fetch_cancel(registry_, "main", json{{"rid", req["rid"]}}), nullptr);
  // With SIZE_MAX as the count only the end stops the wait.
  EXPECT_TRUE(probe.wait(SIZE_MAX));
  // The call itself ends with null; the cancel shows only on the channel.
  EXPECT_EQ(done.get(), nullptr);
  auto last = probe.messages().back();
  // The cancel's reason arrives as the text of a kFrameError message.
  EXPECT_EQ(std::string(last.begin(), last.end()), std::string(1, char(kFrameError)) + "Request cancelled");
  // Nothing beyond the single grant of data was sent.
  EXPECT_LE(probe.data_messages(), kReadCredit);
  // The request is gone: asking for more is refused.
  EXPECT_EQ(error_of(std::async([&] {
              // The ticket ended with the request, so asking for more finds none.
              return host_fetch_read_body(registry_, "main", json{{"rid", req["rid"]}});
            })),
            "no request " + std::to_string(req["rid"].get<int>()) + " is running");
}

TEST_F(HostFetchTest, RequestBodySentInPiecesArrivesWithItsLength) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [](const ServerRequest&) { return respond(201, "{}"); });
  // Two full pieces and 1000 bytes in a third, last piece.
  const std::string file = pattern_bytes(kMaxPiece * 2 + 1000);

  using Outcome = std::optional<std::string>;
  // Waits for the piece's done callback; nullopt means it was written.
  auto send = [&](const json& req, std::string_view data, bool last) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    host_fetch_send(registry_, "main", json{{"rid", req["rid"]}, {"dataBase64", b64(data)}, {"last", last}},
                    [promise](Outcome error) { promise->set_value(std::move(error)); });
    EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    return answer.get();
  };

  json req = request(server.url("/api/v1/uploads"), true, "PUT");
  req["headers"] = json::array({json::array({"Content-Type", "application/octet-stream"})});
  // bodyLength counts bytes, here 2 * 262144 + 1000.
  req["bodyLength"] = file.size();
  auto answer = fetch(req);
  EXPECT_EQ(send(req, std::string_view(file).substr(0, kMaxPiece), false), std::nullopt);
  EXPECT_EQ(send(req, std::string_view(file).substr(kMaxPiece, kMaxPiece), false), std::nullopt);
  EXPECT_EQ(send(req, std::string_view(file).substr(2 * kMaxPiece), true), std::nullopt);
  EXPECT_EQ(answer.get().at("status"), 201);
  auto seen = server.wait([](const auto& s) { return s.requests.size() == 1; });
  ASSERT_EQ(seen.requests.size(), 1u);
  EXPECT_EQ(header_of(seen.requests[0], "Content-Length"), std::to_string(file.size()));
  EXPECT_EQ(header_of(seen.requests[0], "Content-Type"), "application/octet-stream");
  EXPECT_TRUE(seen.requests[0].body() == file);

  // More than announced, or fewer, fails the piece and the request.
  json longer = request(server.url("/api/v1/uploads"), true, "POST");
  // 3 bytes announced and 5 sent: the piece and the fetch fail with the same text.
  longer["bodyLength"] = 3;
  auto refused = fetch(longer);
  const std::string too_long = "the request body is longer than `bodyLength` (3 bytes)";
  EXPECT_EQ(send(longer, "12345", true), too_long);
  EXPECT_EQ(error_of(std::move(refused)), too_long);

  json shorter = request(server.url("/api/v1/uploads"), true, "POST");
  shorter["bodyLength"] = 10;
  auto cut = fetch(shorter);
  // The short piece itself is written and answered without text; only the fetch fails afterwards.
  EXPECT_EQ(send(shorter, "123", true), std::nullopt);
  EXPECT_EQ(error_of(std::move(cut)), "the request body ended after 3 of 10 bytes");

  // Bad pieces are refused at once.
  EXPECT_EQ(
      error_of(std::async([&] {
        // No request runs under rid 999999, so the piece is refused at once.
        host_fetch_send(registry_, "main", json{{"rid", 999999}, {"dataBase64", ""}, {"last", true}}, [](Outcome) {});
        return json();
      })),
      "no request 999999 is running");
  EXPECT_EQ(error_of(std::async([&] {
              host_fetch_send(registry_, "main",
                              json{{"rid", 1}, {"dataBase64", b64(std::string(kMaxPiece + 1, 'x'))}, {"last", true}},
                              [](Outcome) {});
              return json();
            })),
            "a request body piece may hold at most 262144 bytes");
  EXPECT_EQ(error_of(std::async([&] {
              // No `last` at all, which is refused before any ticket is looked up.
              host_fetch_send(registry_, "main", json{{"rid", 1}, {"dataBase64", ""}}, [](Outcome) {});
              return json();
            })),
            "invalid `last`: a boolean is required");
}

TEST_F(HostFetchTest, KeptConnectionServesTheNextRequestsOnceItsBodyWasRead) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  const std::string big = pattern_bytes(kMaxPiece * 3);
  HttpsTestServer server(
      identity, [&](const ServerRequest& req) { return respond(200, req.target() == "/big" ? big : "small"); },
      ServerOptions{.keep_alive = true});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(request(server.url("/a"))).get().at("bodyBase64"), b64("small"));
  // Three requests over one accepted connection.
  EXPECT_EQ(server.wait([](const auto& s) { return s.requests.size() == 3; }).accepted, 1u);

  // A streamed body read to its end gives the connection back.
  StreamProbe read_all;
  json req = request(server.url("/big"));
  auto done = fetch(req, {}, "main", read_all.stream());
  ASSERT_TRUE(read_all.wait_head().has_value());
  for (;;) {
    read_all.grant(registry_, req);
    if (read_all.wait(read_all.granted())) break;
  }
  EXPECT_EQ(done.get(), nullptr);
  EXPECT_EQ(fetch(request(server.url("/a"))).get().at("status"), 200);
  // Still one connection after five requests: the stream read to its end gave it back.
  EXPECT_EQ(server.wait([](const auto& s) { return s.requests.size() == 5; }).accepted, 1u);

  // One cancelled before its end is closed: the next request connects anew.
  StreamProbe cancelled;
  json half = request(server.url("/big"));
  auto ended = fetch(half, {}, "main", cancelled.stream());
  ASSERT_TRUE(cancelled.wait_head().has_value());
  // Cancelled before its end: that connection is closed, and the next request opens a second.
  host_fetch_cancel(registry_, "main", json{{"rid", half["rid"]}});
  EXPECT_EQ(ended.get(), nullptr);
  EXPECT_EQ(fetch(request(server.url("/a"))).get().at("status"), 200);
  auto seen = server.wait([](const auto& s) { return s.requests.size() == 7 && s.ended == 1; });
  EXPECT_EQ(seen.accepted, 2u);
  EXPECT_EQ(seen.ended, 1u);
}

TEST_F(HostFetchTest, SixUnreadBodiesDoNotBlockASeventhRequest) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(
      identity, [](const ServerRequest&) { return respond(200, pattern_bytes(kMaxPiece * 8)); },
      ServerOptions{.keep_alive = true});
  std::vector<std::unique_ptr<StreamProbe>> probes;
  std::vector<json> unread;
  std::vector<std::future<json>> pending;
  for (int i = 0; i < 6; ++i) {
    probes.push_back(std::make_unique<StreamProbe>());
    unread.push_back(request(server.url("/stream")));
    pending.push_back(fetch(unread.back(), {}, "main", probes.back()->stream()));
    ASSERT_TRUE(probes.back()->wait_head().has_value());
  }
  // The seventh request is not held up by six open streams, and seven connections are accepted.
  json seventh = fetch(request(server.url("/seventh"))).get();
  EXPECT_EQ(seventh.at("status"), 200);
  EXPECT_EQ(server.wait([](const auto& s) { return s.accepted == 7; }).accepted, 7u);
  // Cancelling every stream lets each pending call end with null.
  for (const auto& r : unread) host_fetch_cancel(registry_, "main", json{{"rid", r["rid"]}});
  for (auto& f : pending) EXPECT_EQ(f.get(), nullptr);
}

TEST_F(HostFetchTest, RequestAfterTheServersIdleLimitSucceeds) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(
      identity, [](const ServerRequest&) { return respond(200, "ok"); },
      ServerOptions{.keep_alive = true, .idle_close = std::chrono::milliseconds(5000)});
  EXPECT_EQ(fetch(request(server.url("/a"))).get().at("status"), 200);
  // Waits past the server's idle close, so the kept connection is gone when the second request
  // goes.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(fetch(request(server.url("/b"))).get().at("status"), 200);
  // Two connections accepted, one for each request, and the second request still succeeded.
  EXPECT_EQ(server.wait([](const auto& s) { return s.requests.size() == 2; }).accepted, 2u);
}

TEST_F(HostFetchTest, FailureOnAReusedConnectionBeforeAnyAnswerIsRetriedOnANewOne) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  // The server promises to keep the connection and closes it all the same.
  HttpsTestServer server(
      identity, [](const ServerRequest& req) { return respond(200, req.body()); },
      ServerOptions{.keep_alive = true, .close_after_answer = true});
  EXPECT_EQ(fetch(request(server.url("/a"))).get().at("status"), 200);
  // Waits until the server closed the first connection, so the kept one is already dead when the
  // POST goes.
  server.wait([](const auto& s) { return s.ended == 1; });
  json post = request(server.url("/b"), true, "POST");
  post["body"] = "still in hand";
  // The answer echoes the body, which shows the second attempt sent it again.
  EXPECT_EQ(fetch(post).get().at("bodyBase64"), b64("still in hand"));
  auto seen = server.wait([](const auto& s) { return s.requests.size() == 2; });
  // Two connections: the retry ran on a new one.
  EXPECT_EQ(seen.accepted, 2u);
  ASSERT_EQ(seen.requests.size(), 2u);
  EXPECT_EQ(seen.requests[1].body(), "still in hand");
}

TEST_F(HostFetchTest, ChangedPinDropsTheHostsKeptConnections) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(
      identity, [](const ServerRequest&) { return respond(200); }, ServerOptions{.keep_alive = true});
  EXPECT_EQ(fetch(request(server.url("/a"))).get().at("status"), 200);
  const std::string current = trust::cert_fingerprint(identity.der);
  const std::string other = trust::cert_fingerprint(trust::testing::make_identity(KeyKind::ecdsa_p256).der);
  // Stores another fingerprint for the host while its connection waits in the pool.
  trust::accept_cert_fingerprint(dir_, server.key(), other);
  // The kept connection was trusted with the old pin: a new one is checked.
  EXPECT_EQ(error_of(fetch(request(server.url("/b")))), mismatch_text(server.key(), other, current));
  // A second connection was accepted but no second request arrived: the mismatch came before any
  // request byte.
  EXPECT_EQ(server.wait([](const auto& s) { return s.accepted == 2; }).requests.size(), 1u);
}

TEST_F(HostFetchTest, NothingMovingForTheIdleLimitEndsTheRequest) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [&](const ServerRequest& req) -> std::optional<ServerResponse> {
    // nullopt: the server never answers /silent, so the read waits until the idle limit.
    if (req.target() == "/silent") return std::nullopt;
    return respond(200, pattern_bytes(kMaxPiece * 4));
  });
  FetchLimits limits;
  limits.idle = std::chrono::milliseconds(300);
  // The wait for the head times out with the idle text.
  EXPECT_EQ(error_of(fetch(request(server.url("/silent")), limits)),
            "reading the response from " + server.key() + " timed out: no data moved for 300ms");

  // A body the page never asks for does not hold its connection.
  StreamProbe probe;
  // No credit is ever granted, so wait_for_page aborts the stream after 300ms.
  auto done = fetch(request(server.url("/unread")), limits, "main", probe.stream());
  ASSERT_TRUE(probe.wait_head().has_value());
  EXPECT_TRUE(probe.wait(SIZE_MAX));
  EXPECT_EQ(done.get(), nullptr);
  auto last = probe.messages().back();
  EXPECT_EQ(std::string(last.begin(), last.end()),
            std::string(1, char(kFrameError)) + "the page took nothing for 300ms");
  // The server saw its connection end: the abort closed it rather than keeping it.
  EXPECT_EQ(server.wait([](const auto& s) { return s.ended == 1; }).ended, 1u);
}

// Files of `dir` other than `keep`: temporary files left behind show here.
std::vector<std::string> other_files(const fs::path& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  return out;
}

TEST_F(HostFetchTest, DownloadStreamsTheBodyIntoTheFileOnlyWhenItIsWhole) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  const std::string big = pattern_bytes(3 * 1024 * 1024 + 17);
  HttpsTestServer server(identity, [&](const ServerRequest& req) -> std::optional<ServerResponse> {
    if (req.target() == "/big") return respond(200, big);
    if (req.target() == "/missing") return respond(404, "no such file");
    // Announces more than it sends, then ends the connection.
    auto res = respond(200, big.substr(0, 100'000));
    res.set(bhttp::field::content_length, std::to_string(big.size()));
    return res;
  });
  const fs::path folder = dir_ / "saves";
  fs::create_directories(folder);
  const fs::path target = folder / "video.webm";
  // Each save spawns download_to_file to the same target, so a failure can be checked against the
  // file already there.
  auto save = [&](const std::string& path) {
    return asio::co_spawn(io_.get_executor(),
                          download_to_file(server.url(path), true, target, dir_, events_, registry_, "main"),
                          asio::use_future);
  };

  auto ok = save("/big");
  ASSERT_EQ(ok.wait_for(kPatience), std::future_status::ready);
  // The answer gives the path and the number of bytes written.
  EXPECT_EQ(ok.get(), (json{{"path", target.string()}, {"size", big.size()}}));
  std::ifstream in(target, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(written == big) << "the file holds " << written.size() << " bytes";
  // Nothing but the target is left in the folder.
  EXPECT_TRUE(other_files(folder, "video.webm").empty());

  // A failed save leaves the earlier file as it was and no temporary file.
  struct Case {
    std::string path;
    std::string error_start;
  };
  // Each failure starts with its text, leaves the earlier file unchanged and leaves no temporary
  // file.
  for (const Case& c : {Case{"/missing", "download failed: server returned 404"}, Case{"/cut", "download failed: "}}) {
    auto failed = save(c.path);
    const std::string error = error_of(std::move(failed));
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.path << ": " << error;
    std::ifstream again(target, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == big) << c.path;
    EXPECT_TRUE(other_files(folder, "video.webm").empty()) << c.path;
  }
  fs::remove(target);
  auto missing = save("/missing");
  EXPECT_NE(error_of(std::move(missing)), "<no error>");
  // With no earlier file, a failed save creates none.
  EXPECT_FALSE(fs::exists(target));

  auto relative = asio::co_spawn(
      io_.get_executor(), download_to_file(server.url("/big"), true, "saves/x.bin", dir_, events_, registry_, "main"),
      asio::use_future);
  // A relative target path is refused before anything is fetched.
  EXPECT_EQ(error_of(std::move(relative)), "download failed: the target path must be absolute");
}

}  // namespace
}  // namespace halvo::http
