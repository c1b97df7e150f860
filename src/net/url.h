#pragma once
// The host's one URL parser for the connections it opens (the chat
// server's WebSocket, HTTPS for the pages). It refuses what a connection
// must never carry: user information, a space or control character in the
// authority, a control character anywhere. Characters a request line cannot
// carry in the path or query are sent percent-encoded, as a browser does.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvo::net {

class UrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Url {
  std::string host;       // for resolution and server name: an IPv6 address without brackets
  std::string port;       // decimal, the scheme's default when the URL names none
  std::string authority;  // host and port as written: the Host header and the trust-store key
  std::string target;     // path and query, percent-encoded, at least "/"
};

// `text` must begin with `scheme` and "://"; the default port is 443.
// Throws UrlError with the text a caller shows.
Url parse_url(std::string_view text, std::string_view scheme);

}  // namespace halvo::net
