// One client connection: requests read one after another and answered through the router, until the client
// or an answer ends it, or a handler takes the connection over; what that handler hands on then runs in
// the connection's place, with nothing of the HTTP loop left.
#pragma once

#include "http/idle_connections.hpp"
#include "http/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace http {

// Between requests, with no byte of the next one buffered, the connection is listed in `idle`.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Router *router,
                                             IdleConnections *idle);

} // namespace http
