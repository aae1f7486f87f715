/*
 * Builds a text frame as one string, then writes it directly to the channel beneath the WebSocket
 * stream, trying an immediate send first and awaiting only what is left.
 */
#include "websocket/frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>

namespace websocket {
namespace {

constexpr unsigned char finalText = 0x81;

// The length as the frame's head gives it: in its second byte up to 125, then in 2 or in 8 bytes after it.
std::string frameHead(std::uint64_t length) {
    std::string head(1, static_cast<char>(finalText));
    int lengthBytes = 0;
    if (length < 126) {
        head += static_cast<char>(length);
    } else if (length <= 0xffff) {
        head += static_cast<char>(126);
        lengthBytes = 2;
    } else {
        head += static_cast<char>(127);
        lengthBytes = 8;
    }
    // Most significant byte first: a length of 300 is written as 0x01 0x2C. Short lengths skip the
    // loop.
    for (int i = lengthBytes - 1; i >= 0; --i)
        head += static_cast<char>((length >> (8 * i)) & 0xff);
    return head;
}

} // namespace

std::string textFrame(std::string payload) {
    // The head is made before the insertion changes the string, so it carries the bare payload's
    // length.
    payload.insert(0, frameHead(payload.size()));
    return payload;
}

boost::asio::awaitable<boost::system::error_code> sendFrame(Stream &ws, boost::asio::const_buffer frame) {
    Channel &channel = ws.next_layer();
    std::size_t sent = 0;
    const boost::system::error_code failed = channel.sendNow(frame, sent);
    if (failed || sent == frame.size())
        co_return failed;
    // frame is only a view, so its bytes must stay alive until this completes.
    auto [ec] =
        co_await channel.async_send_rest(frame, sent, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ec;
}

} // namespace websocket
