/*
 * Drives upload_file_native against an HttpsTestServer on an io_context served by two threads.
 * Each test starts uploads as futures, then compares the command's answer or error, the
 * RecordingSink's events and the requests the server recorded. The expected values are rebuilt by
 * independent helpers: parts_of splits the multipart body, expected_progress re-derives the
 * progress rule, and mismatch_text writes the certificate mismatch message. One table-driven test
 * covers sizes, names, MIME types and server answers. Other tests cover filename escaping, a
 * changed certificate, refused inputs, concurrent uploads, and the pure name and type functions.
 */
#include "upload_commands/upload.h"

#include "frame/command_error.h"
#include "frame/testing/recording_sink.h"
#include "http/testing/https_test_server.h"
#include "trust/fingerprint.h"
#include "trust/testing/test_certs.h"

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

namespace halvo::upload_commands {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using asio::ip::tcp;
using nlohmann::json;
using trust::testing::Identity;
using trust::testing::KeyKind;

// Every wait on a future or on the server is bounded by this, so a hang fails the test instead of
// blocking it.
constexpr auto kPatience = std::chrono::seconds(30);  // guards against hanging only
using frame::testing::RecordingSink;

using http::testing::Handler;
using http::testing::HttpsTestServer;
using http::testing::respond;
using http::testing::ServerOptions;
using http::testing::ServerRequest;
using http::testing::ServerResponse;

// The expected refusal text for a changed fingerprint, built from the store key and the stored and
// current fingerprints.
std::string mismatch_text(const std::string& key, const std::string& stored, const std::string& current) {
  return "Certificate fingerprint changed for " + key + ".\nStored:  " + stored + "\nCurrent: " + current +
         "\nThis may indicate a man-in-the-middle attack or a server certificate rotation."
         "\nUse accept_cert_fingerprint to trust the new certificate.";
}

// One part of a multipart body as the server read it.
struct Part {
  std::string headers;
  std::string content;
};

// The parts of a multipart/form-data body, split by the boundary its Content-Type names.
std::vector<Part> parts_of(const ServerRequest& req) {
  // The boundary is taken as the whole rest of Content-Type after "boundary=", so it must be the
  // last parameter, as it is in the requests sent here.
  std::string type(req[bhttp::field::content_type]);
  const std::string marker = "boundary=";
  const auto at = type.find(marker);
  if (at == std::string::npos) return {};
  const std::string delimiter = "--" + type.substr(at + marker.size());
  const std::string& body = req.body();
  std::vector<Part> parts;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // "--" right after a delimiter marks the closing delimiter, which ends the parts.
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // the line break after the delimiter
    const auto head_end = body.find("\r\n\r\n", pos);
    // The CRLF before the next delimiter belongs to that delimiter, so it is left out of the
    // content. A missing header end or next delimiter makes the whole result empty.
    const auto next = body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) return {};
    parts.push_back({body.substr(pos, head_end - pos), body.substr(head_end + 4, next - head_end - 4)});
    // This points at the next delimiter itself, past its leading CRLF, so the loop finds it again
    // at `pos`.
    pos = next + 2;
  }
  return parts;
}

// The progress events the rule gives for a file of `size` bytes read in
// 4,096-byte pieces: one whenever a hundredth of the size (at least 1; 512 KiB
// when the size is unknown) was read since the last, then the size once the
// answer's head arrived when the size is known.
std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> expected_progress(std::uint64_t size,
                                                                                      bool size_known) {
  // Mirrors progress_step: 524,288 is the 512 KiB step used when the size is unknown.
  const std::uint64_t step = size_known ? std::max<std::uint64_t>(size / 100, 1) : 524288;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> out;
  const std::optional<std::uint64_t> total = size_known ? std::optional(size) : std::nullopt;
  std::uint64_t read = 0, last = 0;
  while (read < size) {
    read += std::min<std::uint64_t>(4096, size - read);
    if (read - last >= step) {
      last = read;
      out.emplace_back(read, total);
    }
  }
  // For size 0 the loop never runs, so the only expected event is (0, 0), emitted when the
  // answer's head arrives.
  if (size_known) out.emplace_back(size, total);
  return out;
}

std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  // The i / 251 term shifts the sequence every 251 bytes, so the bytes do not repeat with a period
  // of 256.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

std::string header_of(const ServerRequest& req, std::string_view name) {
  auto it = req.find(name);
  // "<absent>" keeps a missing header apart from one with an empty value.
  return it == req.end() ? "<absent>" : std::string(it->value());
}

class UploadTest : public ::testing::Test {
 protected:
  // The uploaded files live in "files". The directory itself is the data dir, where certs.json is
  // read.
  void SetUp() override {
    char tmpl[] = "/tmp/halvo-upload-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "files");
    // The work guard keeps run() from returning while no work is queued. With two threads, uploads
    // can run in parallel.
    work_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The guard is released and the context stopped before the join, so both threads return before
  // the directory is removed.
  void TearDown() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    fs::remove_all(dir_);
  }

  fs::path make_file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / "files" / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Errors thrown by the coroutine arrive through the future's get().
  std::future<json> upload(UploadArgs args, UploadLimits limits = {}) {
    return asio::co_spawn(io_.get_executor(), upload_file_native(std::move(args), dir_, events_, std::move(limits)),
                          asio::use_future);
  }

  // Sentinel texts mark a timeout, a success or a foreign exception, so the comparison message
  // shows what happened instead.
  static std::string error_of(std::future<json>& f) {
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

  // The upload-progress events of `id`, in order.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress_of(const std::string& id) {
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> out;
    const std::string prefix = "upload-progress ";
    for (const auto& e : events_.events()) {
      if (e.rfind(prefix, 0) != 0) continue;
      const json p = json::parse(e.substr(prefix.size()));
      // Asserts that each progress event's serialised JSON begins with the "id" key.
      EXPECT_EQ(p.dump().rfind("{\"id\":", 0), 0u) << e;
      if (p.at("id") != id) continue;
      out.emplace_back(p.at("uploaded").get<std::uint64_t>(),
                       p.at("total").is_null() ? std::nullopt : std::optional(p.at("total").get<std::uint64_t>()));
    }
    return out;
  }

  fs::path dir_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  RecordingSink events_;
};

TEST_F(UploadTest, EdgeCasesOfOneUpload) {
  struct Case {
    std::string what;
    std::string file_name;
    std::size_t size;
    std::string token = "tok";
    bool size_readable = true;
    // The defaults describe a successful answer; cases override only what differs.
    ServerResponse answer = respond(200, R"({"id":"f1","url":"/api/v1/files/f1","filename":"stored.bin"})");
    // The command's error, or empty when it answers.
    std::string error;
    json result = json{{"id", "f1"}, {"url", "/api/v1/files/f1"}, {"filename", "stored.bin"}};
    std::string part_filename;
    std::string part_type;
  };
  const std::vector<Case> cases = {
      {.what = "1,000 bytes",
       .file_name = "pic.png",
       .size = 1000,
       .part_filename = "pic.png",
       .part_type = "image/png"},
      {.what = "empty",
       .file_name = "empty.txt",
       .size = 0,
       .part_filename = "empty.txt",
       .part_type = "application/octet-stream"},
      {.what = "10 MiB",
       .file_name = "big.webm",
       .size = 10 * 1024 * 1024,
       .part_filename = "big.webm",
       .part_type = "video/webm"},
      {.what = "unreadable size",
       .file_name = "x.mp3",
       .size = 1'500'000,
       .size_readable = false,
       .part_filename = "x.mp3",
       .part_type = "audio/mpeg"},
      {.what = "upper-case extension",
       .file_name = "clip.MoV",
       .size = 10,
       .part_filename = "clip.MoV",
       .part_type = "video/quicktime"},
      {.what = "no extension",
       .file_name = "notes",
       .size = 10,
       .part_filename = "notes",
       .part_type = "application/octet-stream"},
      {.what = "name not UTF-8",
       .file_name = "\xff\xfe.png",
       .size = 10,
       .part_filename = "file",
       .part_type = "application/octet-stream"},
      {.what = "numeric id",
       .file_name = "a.pdf",
       .size = 10,
       .answer = respond(201, R"({"id":42,"url":"/api/v1/files/42"})"),
       .error = "failed to parse response: the answer has no id",
       .part_filename = "a.pdf",
       .part_type = "application/pdf"},
      {.what = "500 oops",
       .file_name = "a.zip",
       .size = 10,
       .answer = respond(500, "oops"),
       .error = "server returned 500: oops",
       .part_filename = "a.zip",
       .part_type = "application/zip"},
      {.what = "no id",
       .file_name = "a.gif",
       .size = 10,
       .answer = respond(200, R"({"url":"/x"})"),
       .error = "failed to parse response: the answer has no id",
       .part_filename = "a.gif",
       .part_type = "image/gif"},
      {.what = "not JSON",
       .file_name = "a.jpg",
       .size = 10,
       .answer = respond(200, "<html>"),
       .error = "failed to parse response: the answer is not JSON",
       .part_filename = "a.jpg",
       .part_type = "image/jpeg"},
      {.what = "empty token",
       .file_name = "a.wav",
       .size = 10,
       .token = "",
       .part_filename = "a.wav",
       .part_type = "audio/wav"},
  };
  // The rule's figures for 10 MiB: the first event after 26 reads, the last at the size.
  const auto ten_mib = expected_progress(10 * 1024 * 1024, true);
  // 104,857 is a hundredth of 10 MiB; 26 reads give 106,496, the first total to pass it.
  ASSERT_EQ(ten_mib.front().first, 106'496u);
  ASSERT_EQ(ten_mib.back().first, 10'485'760u);
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  const Case* current = nullptr;
  // The handler answers with whatever `current` points to, which is set before each upload, so one
  // server serves every case.
  HttpsTestServer server(identity, [&](const ServerRequest&) { return current->answer; });
  // This counts the requests seen so far, so each iteration waits for exactly one new request.
  std::size_t seen_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    events_.clear();
    const std::string content = pattern_bytes(c.size);
    const auto path = make_file(c.file_name, content);
    UploadLimits limits;
    if (!c.size_readable)
      limits.file_size = [](const fs::path&) -> std::optional<std::uint64_t> { return std::nullopt; };
    auto f = upload({path.string(), server.url("/api/v1/uploads"), c.token, "u-" + c.what}, limits);
    if (c.error.empty()) {
      ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
      EXPECT_EQ(f.get(), c.result);
    } else {
      EXPECT_EQ(error_of(f), c.error);
    }
    // Progress is checked for failing cases too, because the final event is sent as soon as the
    // head arrives, before the status is judged.
    EXPECT_EQ(progress_of("u-" + c.what), expected_progress(c.size, c.size_readable));
    auto seen = server.wait([&](const auto& s) { return s.requests.size() > seen_before; });
    ASSERT_EQ(seen.requests.size(), seen_before + 1);
    const ServerRequest& req = seen.requests.back();
    seen_before = seen.requests.size();
    EXPECT_EQ(req.method(), bhttp::verb::post);
    EXPECT_EQ(req.target(), "/api/v1/uploads");
    EXPECT_EQ(header_of(req, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(header_of(req, "Content-Length"), "<absent>");
    // Trailing spaces of a header value are no part of it, so an empty token reads "Bearer".
    EXPECT_EQ(header_of(req, "Authorization"), c.token.empty() ? "Bearer" : "Bearer " + c.token);
    auto parts = parts_of(req);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"file\"; filename=\"" + c.part_filename +
                                    "\"\r\nContent-Type: " + c.part_type);
    // EXPECT_TRUE with a size message avoids printing megabytes of bytes on failure.
    EXPECT_TRUE(parts[0].content == content) << "the part holds " << parts[0].content.size() << " bytes";
  }
}

// The answer carries no filename, so the returned filename is the local name unchanged, while the
// part header carries the escaped form.
TEST_F(UploadTest, NameWithAQuoteAndALineBreakArrivesAsOnePart) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [](const ServerRequest&) { return respond(200, R"({"id":"a"})"); });
  const auto path = make_file("say \"hi\"\r\nX-Evil: 1.txt", "hello");
  auto f = upload({path.string(), server.url("/up"), "t", "q"});
  ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(f.get().at("filename"), "say \"hi\"\r\nX-Evil: 1.txt");
  auto seen = server.wait([](const auto& s) { return !s.requests.empty(); });
  auto parts = parts_of(seen.requests.at(0));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].headers,
            "Content-Disposition: form-data; name=\"file\"; filename=\"say %22hi%22%0D%0AX-Evil: 1.txt\"\r\n"
            "Content-Type: application/octet-stream");
  EXPECT_EQ(parts[0].content, "hello");
}

TEST_F(UploadTest, ChangedCertificateFailsBeforeAnyFileByte) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  auto previous = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [](const ServerRequest&) { return respond(200, R"({"id":"a"})"); });
  const std::string stored = trust::cert_fingerprint(previous.der);
  const std::string current = trust::cert_fingerprint(identity.der);
  // The fingerprint store maps the server's key to a different certificate's fingerprint, which
  // forces a mismatch verdict.
  std::ofstream(dir_ / "certs.json") << json{{server.key(), stored}}.dump();
  auto f = upload({make_file("a.png", pattern_bytes(50'000)).string(), server.url("/up"), "secret", "m"});
  const std::string expected = mismatch_text(server.key(), stored, current);
  EXPECT_EQ(error_of(f), expected);
  const json event{{"fingerprint", current}, {"host", server.key()}, {"message", expected}, {"status", "mismatch"}};
  EXPECT_EQ(events_.events(), std::vector<std::string>{"cert-tofu " + event.dump()});
  // Waits until every accepted connection has ended. No parsed request and no leftover bytes show
  // that nothing was sent after the handshake.
  auto seen = server.wait([](const auto& s) { return s.ended == s.accepted && s.accepted >= 1; });
  EXPECT_TRUE(seen.requests.empty());
  EXPECT_EQ(seen.unparsed_bytes, 0u);
}

TEST_F(UploadTest, RefusesWhatItCannotSendSafely) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  HttpsTestServer server(identity, [](const ServerRequest&) { return respond(200, R"({"id":"a"})"); });
  const auto path = make_file("a.png", "x").string();
  const std::string http_url = "http://localhost:" + std::to_string(server.port()) + "/up";
  struct Case {
    UploadArgs args;
    std::string error_start;
  };
  // Only the start of each error is compared, because the tail comes from URL parsing, connecting
  // or strerror.
  const std::vector<Case> cases = {
      {{path, http_url, "secret", "h"}, "upload request failed: "},
      {{path, server.url("/up"), "tok\r\nX-Evil: 1", "c"}, "upload request failed: the token holds a control"},
      {{(dir_ / "missing.png").string(), server.url("/up"), "t", "m"}, "cannot open file: "},
  };
  for (const auto& c : cases) {
    auto f = upload(c.args);
    const std::string error = error_of(f);
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
  }
  // The http URL opened no connection, so the token never travelled in clear.
  auto seen = server.wait([](const auto&) { return true; });
  // Waiting with an always-true predicate gives the server's current state; a zero accepted count
  // means no connection ever reached it.
  EXPECT_EQ(seen.accepted, 0u);
}

TEST_F(UploadTest, TwoUploadsAtOnceSeeOnlyTheirOwnEvents) {
  auto identity = trust::testing::make_identity(KeyKind::ecdsa_p256);
  std::atomic<int> n{0};
  HttpsTestServer server(identity, [&](const ServerRequest&) {
    // The counter is atomic because the two uploads' requests may be handled at the same time, and
    // each answer needs a distinct id.
    return respond(200, json{{"id", "f" + std::to_string(++n)}}.dump());
  });
  auto a = upload({make_file("a.bin", pattern_bytes(3'000'000)).string(), server.url("/up"), "t", "one"});
  auto b = upload({make_file("b.bin", pattern_bytes(1'234'567)).string(), server.url("/up"), "t", "two"});
  ASSERT_EQ(a.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kPatience), std::future_status::ready);
  EXPECT_NE(a.get().at("id"), b.get().at("id"));
  // Each upload's events are filtered by its id and must match its own size's rule exactly, with
  // nothing from the other upload mixed in.
  EXPECT_EQ(progress_of("one"), expected_progress(3'000'000, true));
  EXPECT_EQ(progress_of("two"), expected_progress(1'234'567, true));
}

TEST(UploadNames, NamesAndTypes) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/home/u/pic.png", "pic.png"},
      {"C:\\Users\\u\\IMG.JPEG", "IMG.JPEG"},
      {"/home/u/dir/", "dir"},
      {"/home/u/..", "file"},
      {"C:name.txt", "name.txt"},
      {"\\\\server\\share", "file"},
      {"\\\\server\\share\\a.pdf", "a.pdf"},
      {"", "file"},
  };
  // The cases cover Unix and Windows separators, a trailing separator, "..", a drive prefix, a
  // bare share and an empty path.
  for (const auto& [path, name] : names) EXPECT_EQ(upload_name(path), name) << path;
  const std::vector<std::pair<std::string, std::string>> types = {
      {"IMG.JPEG", "image/jpeg"},
      {"archive.tar.gz", "application/octet-stream"},
      {"end.", "application/octet-stream"},
      {"png", "image/png"},
      {"a.Mp4", "video/mp4"},
  };
  // Extensions are matched case-insensitively, only the text after the last dot counts, and a name
  // without a dot is looked up whole.
  for (const auto& [name, type] : types) EXPECT_EQ(mime_for_extension(name), type) << name;
}

}  // namespace
}  // namespace halvo::upload_commands
