// Opening the listening socket: dual stack on all interfaces, IPv4 alone where IPv6 is unavailable.
#pragma once

#include "console/failure.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <string_view>

namespace http {

// A failure of the listening socket: what it was doing ("listen", "accept"), the system call that failed
// ("socket", "bind", "accept4"; none when no call failed) and why.
struct ListenerError {
    std::string_view operation;
    std::string_view step;
    boost::system::error_code code;
};

// Opens, binds and listens `acceptor` on every interface at `port`.
boost::system::result<void, ListenerError> openListener(boost::asio::ip::tcp::acceptor &acceptor,
                                                        std::uint16_t port);

// "OPERATION tcp :PORT: STEP: REASON", e.g. "listen tcp :8080: bind: address already in use", or
// "OPERATION tcp :PORT: REASON" without a step.
console::Failure listenerFailure(std::uint16_t port, const ListenerError &error);

} // namespace http
