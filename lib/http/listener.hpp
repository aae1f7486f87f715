// Opening the listening socket: dual stack on all interfaces, IPv4 alone where IPv6 is unavailable.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace http {

// Opens, binds and listens `acceptor` on every interface at `port`. Returns "" on success, else the
// failure's text, e.g. "listen tcp :8080: bind: address already in use".
std::string openListener(boost::asio::ip::tcp::acceptor &acceptor, std::uint16_t port);

} // namespace http
