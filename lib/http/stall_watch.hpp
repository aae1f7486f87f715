// Ending a connection whose peer stops taking bytes during a write that goes out as one composed operation
// (a WebSocket message is one frame), where no deadline can be set per piece.
#pragma once

#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

namespace http {

// Returns once the peer has taken no bytes for the stall limit, after closing the stream, which fails the
// write; to be raced against that write, which cancels it when the write ends first.
boost::asio::awaitable<void> closeWhenStalled(Stream &stream);

} // namespace http
