/*
 * Parses a URL for a connection in two stages. Hand-written checks on the raw text give specific
 * errors for control characters, user information, bad authority bytes, empty hosts, unclosed IPv6
 * brackets and bad ports. The authority is then rejoined with a percent-encoded path and query and
 * handed to Boost.URL, whose view supplies the host, authority and target. Because encode_tail
 * runs first, a space or similar byte in the path never reaches Boost.URL raw.
 */
#include "net/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

namespace halvo::net {
namespace {

bool is_control(unsigned char b) { return b < 0x20 || b == 0x7f; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Path and query as a request line can carry them.
std::string encode_tail(std::string_view tail) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    const auto b = static_cast<unsigned char>(c);
    // A percent counts as lone unless two hex digits follow it: "%41" stays, "%zz" becomes
    // "%25zz", and a percent at the very end is encoded.
    const bool lone_percent =
        c == '%' && !(i + 2 < tail.size() && is_hex_digit(tail[i + 1]) && is_hex_digit(tail[i + 2]));
    // Each byte is encoded on its own, so the UTF-8 "é" (C3 A9) becomes "%C3%A9".
    if (b <= 0x20 || b >= 0x7f || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos || lone_percent) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Url parse_url(std::string_view text, std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://";
  if (!text.starts_with(prefix)) throw UrlError("invalid URL: it must begin with " + prefix);
  // Checked over the whole text before splitting, so a CR LF in the path is refused as well as one
  // in the authority.
  for (char c : text) {
    if (is_control(static_cast<unsigned char>(c))) throw UrlError("invalid URL: it contains control characters");
  }
  const std::string_view rest = text.substr(prefix.size());
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // The fragment is dropped and never reaches the target.
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);

  if (authority.find('@') != std::string_view::npos) {
    throw UrlError("invalid URL: user information (a name or password before \"@\") is not allowed");
  }
  for (char c : authority) {
    if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) throw UrlError("invalid authority in URL");
  }
  if (authority.empty() || authority.front() == ':') throw UrlError("empty host in URL");
  if (authority.front() == '[' && authority.find(']') == std::string_view::npos) {
    throw UrlError("invalid IPv6 address in URL");
  }
  // The port as written, checked here for a clear error.
  std::string_view port;
  if (authority.front() == '[') {
    // Text after the closing bracket must be empty or begin with a colon, so "[::1]x" is refused.
    const auto after = authority.substr(authority.find(']') + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw UrlError("invalid authority in URL");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    // The last colon is used; for "h:" the port is empty and the default stays.
    port = authority.substr(colon + 1);
  }
  Url out;
  out.port = "443";
  if (!port.empty()) {
    unsigned value = 0;
    // from_chars stops at the first non-digit, so "8a" leaves p short of the end and is refused;
    // "0443" reads as 443 and is stored as "443", while the authority keeps "0443".
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535) {
      throw UrlError("invalid port number in URL");
    }
    out.port = std::to_string(value);
  }

  const std::string whole = prefix + std::string(authority) + encode_tail(tail);
  auto parsed = boost::urls::parse_uri(whole);
  if (!parsed) throw UrlError("invalid URL: " + parsed.error().message());
  const boost::urls::url_view& url = *parsed;
  switch (url.host_type()) {
    case boost::urls::host_type::ipv6:
      // The address without brackets, for resolution; the authority below keeps them.
      out.host = std::string(url.encoded_host_address());
      break;
    case boost::urls::host_type::ipv4:
      out.host = std::string(url.encoded_host());
      break;
    case boost::urls::host_type::name: {
      const auto host = url.encoded_host();
      if (host.empty()) throw UrlError("empty host in URL");
      // A percent-encoded name such as "h%41" is refused rather than decoded.
      if (host.find('%') != boost::core::string_view::npos) throw UrlError("invalid host in URL");
      out.host = std::string(host);
      break;
    }
    default:
      throw UrlError("invalid host in URL");
  }
  out.authority = std::string(url.encoded_authority());
  out.target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) out.target += "?" + std::string(url.encoded_query());
  return out;
}

}  // namespace halvo::net
