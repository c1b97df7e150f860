/*
 * Uploads one local file as a chunked multipart/form-data POST over a connection from
 * net::connect, then turns the server's JSON answer into {id, url, filename}. upload_file_native
 * keeps an Upload alive through a shared_ptr and runs it on a strand. run() opens and sizes the
 * file, checks the URL and token, and connects, reporting first-use and mismatch verdicts as
 * "cert-tofu" events. It then streams the file in 4 KiB reads gathered into chunks of at least 64
 * KiB and finishes with read_answer. The progress state (total_, step_, uploaded_, last_emitted_)
 * is shared by counted() during sending and by read_answer once the answer's head arrives.
 */
#include "upload_commands/upload.h"

#include "frame/command_error.h"
#include "net/connect.h"
#include "net/url.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace halvo::upload_commands {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using frame::CommandError;
using nlohmann::json;

// This is the progress step when the size is unknown: one event for every 524,288 bytes read.
constexpr std::uint64_t kStepWithoutSize = 512 * 1024;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Precondition: i < s.size(). Both callers loop only while that holds.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  // The lead byte picks the sequence length and its payload bits. Continuation bytes (0x80–0xbf)
  // and 0xf8–0xff fall to the final else and are rejected as leads.
  if ((b & 0xe0) == 0xc0)
    n = 2, cp = b & 0x1f;
  else if ((b & 0xf0) == 0xe0)
    n = 3, cp = b & 0x0f;
  else if ((b & 0xf8) == 0xf0)
    n = 4, cp = b & 0x07;
  else
    return 0;
  // A sequence cut off by the end of the string counts as invalid.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3f);
  }
  // kLeast[n] is the smallest code point that needs n bytes, so overlong forms are rejected. For
  // example, c0 80 decodes to 0, which is below 0x80. Surrogates and values above U+10FFFF are
  // rejected too.
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// An empty string is valid, because the loop never runs.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// UTF-8 text with every undecodable byte replaced by U+FFFD.
std::string repaired_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      // Only one byte is skipped, so the next byte gets a fresh try. For e2 82 41, both e2 and 82
      // fail and become U+FFFD each, then 'A' is kept.
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Each byte is taken as the code point of the same value and written as UTF-8. For example, 0xe9
// becomes c3 a9.
std::string latin1_text(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The answer body as text, by the charset its Content-Type names.
std::string body_text(const bhttp::response<bhttp::string_body>& res) {
  // The value is lower-cased so that "Charset=" and "ISO-8859-1" match. An absent field reads as
  // empty, which leads to the UTF-8 path.
  const std::string type = lower(res[bhttp::field::content_type]);
  const auto at = type.find("charset=");
  if (at != std::string::npos) {
    // The 8 skips "charset=". For example, `text/plain; Charset="ISO-8859-1"; x=y` is cut at ';'
    // to `"iso-8859-1"`, and the quotes are then stripped to give iso-8859-1.
    std::string charset = type.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; "));
    if (!charset.empty() && charset.front() == '"') charset = charset.substr(1, charset.find('"', 1) - 1);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "windows-1252")
      return latin1_text(res.body());
  }
  // Any other charset, or none at all, is taken as UTF-8 and repaired rather than refused.
  return repaired_utf8(res.body());
}

std::string duration_text(std::chrono::milliseconds d) {
  // 30,000 ms gives "30 s" and 1,500 ms gives "1500 ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::optional<std::uint64_t> size_by_path(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // A size that cannot be read becomes nullopt, so progress falls back to the fixed step and
  // "total" is null.
  if (ec) return std::nullopt;
  return size;
}

struct FileClose {
  // The deleter for unique_ptr; unique_ptr does not call it for a null pointer.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string random_boundary() {
  // The 16 random bytes become 32 hex digits after the prefix. RAND_bytes reports success only
  // with 1; anything else aborts the upload before a connection is made.
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw CommandError("upload request failed: no random bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "----halvo-";
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Only bytes below 0x20 and DEL count; bytes from 0x80 up pass, so UTF-8 tokens are accepted.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

class Upload {
 public:
  Upload(UploadArgs args, fs::path data_dir, frame::EventSink& events, UploadLimits limits)
      : args_(std::move(args)), data_dir_(std::move(data_dir)), events_(events), limits_(std::move(limits)) {}

  asio::awaitable<json> run() {
    const std::string name = upload_name(args_.file_path);
    const std::string mime = mime_for_extension(name);
    const fs::path path(args_.file_path);
    std::optional<std::uint64_t> total;
    try {
      // A size hook that throws is treated like one that returns nullopt: the size is simply
      // unknown.
      total = limits_.file_size ? limits_.file_size(path) : size_by_path(path);
    } catch (const std::exception&) {
      total.reset();
    }
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(args_.file_path.c_str(), "rb"));
    // The file is opened before any network work, so a missing file fails with no connection
    // attempt.
    if (!file) throw CommandError(std::string("cannot open file: ") + std::strerror(errno));
    // total_ and step_ must be set before the first counted() call; they do not change afterwards.
    total_ = total;
    step_ = progress_step(total);

    net::Url url;
    try {
      url = net::parse_url(args_.upload_url, "https");
    } catch (const net::UrlError& e) {
      throw CommandError(std::string("upload request failed: ") + e.what());
    }
    // A line break in the token would add header lines.
    if (has_control(args_.token)) throw CommandError("upload request failed: the token holds a control character");

    auto ex = co_await asio::this_coro::executor;
    net::TlsConnection connection(ex, true);
    const auto deadline = std::chrono::steady_clock::now() + limits_.connect;
    auto verdict = co_await net::connect(connection, url, data_dir_, deadline, duration_text(limits_.connect));
    // trusted and verified go on silently, and trusted_first_use goes on after an event. A
    // mismatch emits an event and throws the verdict's own message without the usual prefix. Any
    // other verdict throws with "upload request failed: ".
    switch (verdict.verdict) {
      case net::Verdict::trusted:
      case net::Verdict::verified:
        break;
      case net::Verdict::trusted_first_use:
        events_.emit_to_all(
            "cert-tofu",
            json{{"fingerprint", verdict.fingerprint}, {"host", url.authority}, {"status", "trusted_first_use"}});
        break;
      case net::Verdict::mismatch:
        events_.emit_to_all("cert-tofu", json{{"fingerprint", verdict.fingerprint},
                                              {"host", url.authority},
                                              {"message", verdict.message},
                                              {"status", "mismatch"}});
        throw CommandError(verdict.message);
      default:
        throw CommandError("upload request failed: " + verdict.message);
    }

    auto& stream = connection.stream();
    const std::string boundary = random_boundary();
    // Chunked encoding means the size need not be known up front. Connection: close lets
    // read_answer accept the server ending the stream.
    const std::string head = "POST " + url.target + " HTTP/1.1\r\nHost: " + url.authority +
                             "\r\nAuthorization: Bearer " + args_.token +
                             "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                             "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    co_await write(stream, {asio::buffer(head)});

    // The part header waits in `pending`, so it leaves in the first chunk together with the first
    // file bytes.
    std::string pending = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                          form_filename(name) + "\"\r\nContent-Type: " + mime + "\r\n\r\n";
    std::array<char, kReadPiece> piece;
    for (;;) {
      // A short read is either an error or end of file. The error is checked first so that a
      // failing read is never taken as the end.
      const std::size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
      if (n < piece.size() && std::ferror(file.get()))
        throw CommandError(std::string("upload request failed: reading the file: ") + std::strerror(errno));
      if (n > 0) {
        pending.append(piece.data(), n);
        counted(n);
      }
      // Bytes from the final short read are already appended. For an empty file the first read
      // returns 0 at EOF and the part is sent empty.
      if (n < piece.size() && std::feof(file.get())) break;
      // Reads are 4 KiB, so every chunk before the last holds between 64 KiB and 64 KiB + 4095
      // bytes of file data (the first one also holds the part header).
      if (pending.size() >= kWriteChunk) {
        co_await write_chunk(stream, pending);
        pending.clear();
      }
    }
    // The file is closed before the closing boundary is sent and the wait for the answer begins.
    file.reset();
    // The final chunk always carries at least the closing delimiter. That matters because an empty
    // chunk here would end the chunked body early; the explicit zero chunk follows.
    pending += "\r\n--" + boundary + "--\r\n";
    co_await write_chunk(stream, pending);
    co_await write(stream, {asio::buffer("0\r\n\r\n", 5)});

    co_return co_await read_answer(stream, name);
  }

 private:
  // Example: for 10 MiB the step is 104,857. After 26 reads of 4,096 bytes, 106,496 bytes are
  // counted, which passes the step and gives the first event. last_emitted_ then moves to 106,496.
  void counted(std::size_t n) {
    uploaded_ += n;
    if (uploaded_ - last_emitted_ >= step_) {
      last_emitted_ = uploaded_;
      emit_progress(uploaded_);
    }
  }

  // "total" is JSON null when the size was unknown.
  void emit_progress(std::uint64_t uploaded) {
    events_.emit_to_all(
        "upload-progress",
        json{{"id", args_.upload_id}, {"uploaded", uploaded}, {"total", total_ ? json(*total_) : json(nullptr)}});
  }

  // Resetting the lowest layer's expiry before each write makes limits_.idle an idle limit rather
  // than a limit on the whole upload. An expiry shows up as beast::error::timeout.
  asio::awaitable<void> write(net::TlsStream& stream, std::array<asio::const_buffer, 1> buffers) {
    beast::get_lowest_layer(stream).expires_after(limits_.idle);
    auto [ec, n] = co_await asio::async_write(stream, buffers, asio::as_tuple(asio::use_awaitable));
    if (ec) fail_io(ec, "sending the file");
  }

  asio::awaitable<void> write_chunk(net::TlsStream& stream, std::string_view data) {
    char size_line[24];
    // The size line is in hex; 65,536 bytes gives "10000\r\n". Twenty-four bytes hold 16 hex
    // digits, CRLF and the NUL.
    const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
    std::array<asio::const_buffer, 3> buffers{asio::buffer(size_line, static_cast<std::size_t>(len)),
                                              asio::buffer(data.data(), data.size()), asio::buffer("\r\n", 2)};
    beast::get_lowest_layer(stream).expires_after(limits_.idle);
    auto [ec, n] = co_await asio::async_write(stream, buffers, asio::as_tuple(asio::use_awaitable));
    if (ec) fail_io(ec, "sending the file");
  }

  // An idle expiry reads, for example, "upload request failed: nothing moved for 60 s while
  // sending the file".
  [[noreturn]] void fail_io(const boost::system::error_code& ec, std::string_view what) {
    if (ec == beast::error::timeout)
      throw CommandError("upload request failed: nothing moved for " + duration_text(limits_.idle) + " while " +
                         std::string(what));
    throw CommandError("upload request failed: " + std::string(what) + ": " + ec.message());
  }

  asio::awaitable<json> read_answer(net::TlsStream& stream, const std::string& name) {
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(kMaxAnswerBody);
    bool head_seen = false;
    boost::system::error_code body_error;
    while (!parser.is_done()) {
      // The deadline is reset before every read, so a slow but moving answer is not cut off.
      beast::get_lowest_layer(stream).expires_after(limits_.idle);
      auto [ec, n] = co_await bhttp::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      // The final progress event at the full size is emitted once, when the answer's head is
      // complete, and only if the size is known.
      if (!head_seen && parser.is_header_done()) {
        head_seen = true;
        if (total_) emit_progress(*total_);
      }
      // A TLS close without close_notify is accepted only when the body ends at EOF (need_eof).
      // put_eof then completes the message. If put_eof itself fails, the error falls through to
      // the handling below.
      if (ec == asio::ssl::error::stream_truncated && parser.is_header_done() && parser.need_eof()) {
        ec = {};
        parser.put_eof(ec);
        if (!ec) break;
      }
      if (ec) {
        // An error before the head is fatal. After the head, the error is kept so that a non-2xx
        // status can still be reported, with an empty body.
        if (!head_seen) fail_io(ec, "waiting for the answer");
        body_error = ec;
        break;
      }
    }
    const auto& res = parser.get();
    const unsigned status = res.result_int();
    // For example, status 500 with body "oops" throws "server returned 500: oops". The status
    // takes precedence over a body read error.
    if (status < 200 || status > 299) {
      const std::string body = body_error ? std::string() : body_text(res);
      throw CommandError("server returned " + std::to_string(status) + ": " + body);
    }
    if (body_error) throw CommandError("failed to parse response: " + body_error.message());
    // Parsing is done without exceptions; invalid input gives a discarded value instead of
    // throwing.
    json answer = json::parse(res.body(), nullptr, false);
    if (answer.is_discarded()) throw CommandError("failed to parse response: the answer is not JSON");
    // Only a text is an id (a number is not taken). An empty one would become
    // an attachment that names nothing, so it fails instead.
    std::string id;
    if (answer.is_object() && answer.contains("id") && answer["id"].is_string()) id = answer["id"].get<std::string>();
    if (id.empty()) throw CommandError("failed to parse response: the answer has no id");
    // The id check has already proved `answer` is an object. A missing url becomes an empty
    // string, and a missing filename becomes the local upload name.
    const json& url = answer["url"];
    const json& filename = answer["filename"];
    co_return json{{"id", id},
                   {"url", url.is_string() ? url.get<std::string>() : std::string()},
                   {"filename", filename.is_string() ? filename.get<std::string>() : name}};
  }

  UploadArgs args_;
  fs::path data_dir_;
  frame::EventSink& events_;
  UploadLimits limits_;
  std::optional<std::uint64_t> total_;
  // step_ starts at 1 and is replaced in run() before any bytes are counted.
  std::uint64_t step_ = 1;
  std::uint64_t uploaded_ = 0;
  std::uint64_t last_emitted_ = 0;
};

// The shared_ptr is taken by value, so the Upload outlives every suspension of run().
asio::awaitable<json> run_upload(std::shared_ptr<Upload> upload) { co_return co_await upload->run(); }

}  // namespace

// Examples: "/home/u/dir/" gives "dir", "C:name.txt" gives "name.txt", "/home/u/.." gives "file",
// and "" gives "file".
std::string upload_name(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_separator(path[begin - 1])) --begin;
  std::string_view name = path.substr(begin, end - begin);
  // A drive prefix ("C:name") is no part of the name.
  if (begin == 0 && name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  // "\\server\share" names a share, not a file.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // This counts the separators after the leading pair. "\\server\share" has one, so it names no
    // file. "\\server\share\a.pdf" has two and keeps "a.pdf".
    std::size_t separators = 0;
    for (std::size_t i = 2; i < end; ++i) separators += is_separator(path[i]) ? 1 : 0;
    if (separators <= 1) name = {};
  }
  if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) return "file";
  return std::string(name);
}

std::string mime_for_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // With no dot the whole name is the extension, so "png" maps to image/png. "end." gives an empty
  // extension and "archive.tar.gz" gives "gz"; both fall back to octet-stream.
  const std::string ext = lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"png", "image/png"},       {"gif", "image/gif"},
      {"webp", "image/webp"},     {"mp4", "video/mp4"},   {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},      {"ogg", "audio/ogg"},   {"wav", "audio/wav"},       {"pdf", "application/pdf"},
      {"zip", "application/zip"},
  };
  for (const auto& [e, type] : kTable)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

// For example, `say "hi"` followed by CRLF becomes `say %22hi%22%0D%0A`. Other bytes, including
// '%', pass unchanged.
std::string form_filename(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::uint64_t progress_step(std::optional<std::uint64_t> total) {
  if (!total) return kStepWithoutSize;
  // For example, 1,234,567 bytes gives a step of 12,345, while anything under 200 bytes gives 1.
  return std::max<std::uint64_t>(*total / 100, 1);
}

asio::awaitable<json> upload_file_native(UploadArgs args, fs::path data_dir, frame::EventSink& events,
                                         UploadLimits limits) {
  auto upload = std::make_shared<Upload>(std::move(args), std::move(data_dir), events, std::move(limits));
  // The strand is built on the caller's executor, so the coroutine's handlers never run at the
  // same time even when several threads run that executor.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_upload(upload), asio::use_awaitable);
}

}  // namespace halvo::upload_commands
