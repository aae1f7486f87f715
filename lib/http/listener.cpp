/*
 * Sets up the listening socket, first as IPv6 that takes IPv4 clients too, then as plain IPv4 if
 * that failure means IPv6 is missing. The first step to fail ends an attempt and names its system
 * call, which the failure message then carries.
 */
#include "http/listener.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include <string>

namespace http {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;
using Opened = boost::system::result<void, ListenerError>;

Opened listenOn(tcp::acceptor &acceptor, const tcp::endpoint &endpoint) {
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec)
        return ListenerError{"listen", "socket", ec};
    // Both options must precede bind to affect it; clearing v6_only overrides a system default
    // that could shut IPv4 clients out.
    if (endpoint.protocol() == tcp::v6())
        acceptor.set_option(boost::asio::ip::v6_only(false), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec)
        return ListenerError{"listen", "setsockopt", ec};
    acceptor.bind(endpoint, ec);
    if (ec)
        return ListenerError{"listen", "bind", ec};
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec)
        return ListenerError{"listen", "listen", ec};
    return {};
}

// Other failures, such as a port in use, are not retried on IPv4 and reach the caller unchanged.
bool ipv6Unavailable(const error_code &ec) {
    return ec == boost::asio::error::address_family_not_supported ||
           ec == boost::system::errc::address_not_available;
}

} // namespace

Opened openListener(tcp::acceptor &acceptor, std::uint16_t port) {
    Opened opened = listenOn(acceptor, tcp::endpoint(tcp::v6(), port));
    if (!opened && ipv6Unavailable(opened.error().code)) {
        error_code ignored;
        // A failure at bind leaves the acceptor open, and opening it again would then fail with
        // already_open.
        acceptor.close(ignored);
        opened = listenOn(acceptor, tcp::endpoint(tcp::v4(), port));
    }
    return opened;
}

console::Failure listenerFailure(std::uint16_t port, const ListenerError &error) {
    std::string subject = "tcp :" + std::to_string(port);
    if (!error.step.empty()) {
        subject += ": ";
        subject += error.step;
    }
    return console::failure(error.operation, subject, error.code);
}

} // namespace http
