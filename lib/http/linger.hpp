// Closing a connection so that the last answer reaches the client: bytes it is still sending are drained
// for a short while, else the kernel would reset the connection and the answer could be lost.
#pragma once

#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

namespace http {

boost::asio::awaitable<void> closeGracefully(Stream &stream, boost::beast::flat_buffer &buffer);

} // namespace http
