// The upgrade of an HTTP connection to a WebSocket: the refusal table first, then the switching-protocols
// answer on the taken-over connection.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "websocket/channel.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <optional>

namespace websocket {

// Over a Channel that owns the HTTP connection's stream once it is taken over, so that the session needs
// nothing of the HTTP loop; without per-message compression: the type can't offer it.
using Stream = boost::beast::websocket::stream<Channel, false>;

struct Settings {
    std::optional<std::chrono::steady_clock::duration> handshakeTimeout; // none: wait as long as it takes
    std::size_t readBufferBytes;   // what the session's reader takes in at a time
    std::size_t writeBufferBytes;  // the stream's own write buffer
    std::size_t messageLimitBytes; // a longer incoming message fails the connection
};

// The open WebSocket; none when the request was refused (answered on the HTTP connection, which stays
// usable); an error when the taken-over connection failed and was closed.
using Upgrade = boost::system::result<std::optional<Stream>>;

// Refuses (answering on w, which stays usable for HTTP) or takes the connection over and accepts it. No
// subprotocol is offered and no header of our own is added. Each update is then sent as one frame.
boost::asio::awaitable<Upgrade> upgrade(http::ResponseWriter &w, const http::Message &m, Settings settings);

// Ends the connection under a WebSocket at once, without a closing handshake; errors are of no interest.
void closeConnection(Stream &ws);

} // namespace websocket
