#include "http/listener.hpp"

#include "console/error_text.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

namespace http {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// The step that failed ("socket", "bind", ...), or "" when all went well.
std::string listenOn(tcp::acceptor &acceptor, const tcp::endpoint &endpoint, error_code &ec) {
    acceptor.open(endpoint.protocol(), ec);
    if (ec)
        return "socket";
    if (endpoint.protocol() == tcp::v6())
        acceptor.set_option(boost::asio::ip::v6_only(false), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec)
        return "setsockopt";
    acceptor.bind(endpoint, ec);
    if (ec)
        return "bind";
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec)
        return "listen";
    return "";
}

bool ipv6Unavailable(const error_code &ec) {
    return ec == boost::asio::error::address_family_not_supported ||
           ec == boost::system::errc::address_not_available;
}

} // namespace

std::string openListener(tcp::acceptor &acceptor, std::uint16_t port) {
    error_code ec;
    std::string step = listenOn(acceptor, tcp::endpoint(tcp::v6(), port), ec);
    if (!step.empty() && ipv6Unavailable(ec)) {
        error_code ignored;
        acceptor.close(ignored);
        step = listenOn(acceptor, tcp::endpoint(tcp::v4(), port), ec);
    }
    if (step.empty())
        return "";
    return "listen tcp :" + std::to_string(port) + ": " + step + ": " + console::errorText(ec);
}

} // namespace http
