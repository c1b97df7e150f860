/*
 * Turns the page's JSON request description into a Request, throwing CommandError with a message
 * for the page at the first invalid field. Header values arrive as UTF-8 text and are narrowed to
 * Latin-1 bytes, the reverse of latin1_to_utf8. Header names and the method must be HTTP tokens.
 * member gives a null for absent keys or non-object input, so the checks treat missing and null
 * alike.
 */
#include "http/request.h"

#include "base/base64.h"
#include "frame/command_error.h"

namespace halvo::http {

using frame::CommandError;
using nlohmann::json;

namespace {

// Accepts ASCII and two-byte sequences led by 0xC2 or 0xC3, which encode U+0080 to U+00FF. For
// example, C3 A9 gives ((0xC3 & 3) << 6) | (0xA9 & 0x3F) = 0xE9. Any other byte, or a lead byte
// with no continuation byte, yields nothing.
std::optional<std::string> utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += text[i];
    } else if ((b == 0xc2 || b == 0xc3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
      out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The token characters of HTTP are letters, digits and the listed symbols; an empty name is not a
// token.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool has_line_break_or_nul(std::string_view text) {
  // The explicit length of 3 keeps the NUL in the set; a view built from the literal alone would
  // stop before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// `where` is put before the key in the message, naming where a nested key sits.
std::string required_string(const json& object, std::string_view key, std::string_view where = "") {
  const json& v = member(object, key);
  if (!v.is_string()) {
    throw CommandError("missing or invalid `" + std::string(where) + std::string(key) + "`: a string is required");
  }
  return v.get<std::string>();
}

}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      // Bytes 0x80 and above become two UTF-8 bytes; for example, 0xE9 gives 0xC3 0xA9.
      out += static_cast<char>(0xc0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  return out;
}

// The page's header text back to bytes; nothing when a character is beyond
// U+00FF or the text is not UTF-8.
std::string duration_text(std::chrono::milliseconds d) {
  // Whole seconds print as seconds and anything else as milliseconds: 5000 ms gives "5s" and 1500
  // ms gives "1500ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

const json& member(const json& object, std::string_view key) {
  // A static null, so the returned reference stays valid when the key is absent or `object` is not
  // an object.
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string decode_base64_member(const json& object, std::string_view key, std::string_view where) {
  auto bytes = base::base64_decode(required_string(object, key, where));
  if (!bytes) throw CommandError("invalid base64 in `" + std::string(where) + std::string(key) + "`");
  return std::move(*bytes);
}

Request parse_request(const json& request) {
  Request out;
  out.url = required_string(request, "url");
  out.method = required_string(request, "method");
  if (!is_token(out.method)) throw CommandError("invalid HTTP method: " + out.method);

  const json& trust = member(request, "serverTrust");
  if (!trust.is_null() && !trust.is_boolean()) throw CommandError("invalid `serverTrust`: a boolean is required");
  // An absent or null serverTrust means false.
  out.server_trust = trust.is_boolean() && trust.get<bool>();

  const json& body = member(request, "body");
  const json& body_base64 = member(request, "bodyBase64");
  if (!member(request, "multipart").is_null()) {
    throw CommandError("`multipart` is not supported: the page sends an encoded form as `body` or `bodyBase64`");
  }
  const json& body_length = member(request, "bodyLength");
  if (!body.is_null() && !body.is_string()) throw CommandError("invalid `body`: a string or null is required");
  // Counts the body forms present. Giving none is allowed and leaves an empty body with no
  // streamed length.
  const int given = int(!body.is_null()) + int(!body_base64.is_null()) + int(!body_length.is_null());
  if (given > 1) throw CommandError("only one of `body`, `bodyBase64` and `bodyLength` may be given");
  if (!body_length.is_null()) {
    // A non-negative integer may be stored signed or unsigned by the JSON library, so both are
    // accepted; -1 or 2.5 is rejected.
    if (!body_length.is_number_unsigned() &&
        !(body_length.is_number_integer() && body_length.get<std::int64_t>() >= 0)) {
      throw CommandError("invalid `bodyLength`: a byte count is required");
    }
    out.body_length = body_length.get<std::uint64_t>();
  }
  if (body.is_string()) {
    out.body = body.get<std::string>();
  } else if (!body_base64.is_null()) {
    out.body = decode_base64_member(request, "bodyBase64");
  }

  const json& headers = member(request, "headers");
  if (!headers.is_null() && !headers.is_array())
    throw CommandError("invalid `headers`: a list of [name, value] pairs is required");
  if (headers.is_array()) {
    for (const auto& pair : headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        throw CommandError("invalid `headers`: a list of [name, value] pairs is required");
      }
      const std::string name = pair[0].get<std::string>();
      if (!is_token(name)) throw CommandError("invalid header name: " + name);
      // The value is narrowed before the CR, LF and NUL check, so the check sees the bytes that
      // will be sent.
      auto value = utf8_to_latin1(pair[1].get<std::string>());
      if (!value || has_line_break_or_nul(*value)) throw CommandError("invalid value for header " + name);
      // The host frames the message itself.
      if (iequals(name, "host") || iequals(name, "content-length") || iequals(name, "transfer-encoding") ||
          iequals(name, "connection")) {
        continue;
      }
      // The kept value loses its leading and trailing spaces and tabs. Repeated names are all
      // kept, in order.
      out.headers.emplace_back(name, trim_blanks(*value));
    }
  }
  return out;
}

std::optional<std::int64_t> rid_of(const json& args) {
  const json& rid = member(args, "rid");
  // Values above INT64_MAX yield nothing, as do floats, strings and an absent rid; for example,
  // 9223372036854775808 fails.
  if (rid.is_number_unsigned()) {
    const auto v = rid.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (rid.is_number_integer()) return rid.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace halvo::http
