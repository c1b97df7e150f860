#pragma once
// Which addresses a request to another host than the chat server may reach:
// public ones only, so that a link preview or outside media cannot reach
// the user's own network through the host.
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>

namespace halvo::net {

// The kind of a non-public address ("loopback", "private", ...), or
// nothing for a public one. With `loopback_is_public`, 127.0.0.0/8 and ::1
// count as public (the test switch, see loopback_counts_as_public).
std::optional<std::string> non_public_kind(const boost::asio::ip::address& address, bool loopback_is_public = false);

// True when the environment variable HALVO_TEST_LOOPBACK_IS_PUBLIC is "1":
// only tests set it, to stand a loopback server in for an outside host.
bool loopback_counts_as_public();

}  // namespace halvo::net
