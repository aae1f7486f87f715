// Update messages sent without the library's write path, which costs more than the system call itself when
// one save goes out to thousands of sessions: the frame is made once for all of them (a server's frames are
// never masked, so the same bytes serve every session) and most often goes out in one system call.
#pragma once

#include "websocket/upgrade.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace websocket {

// payload as one final text frame, its head put in front of it in place.
std::string textFrame(std::string payload);

// Sends a whole frame that textFrame made; the library's own writes (pongs, the closing handshake) are
// never interleaved with it. Fails when the connection does, or when the peer takes no byte of it for the
// stall limit.
boost::asio::awaitable<boost::system::error_code> sendFrame(Stream &ws, boost::asio::const_buffer frame);

} // namespace websocket
