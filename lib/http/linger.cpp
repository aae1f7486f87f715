/*
 * Ends the sending side, then reads and discards until the client closes, a read fails, or the
 * limit on time or bytes is reached.
 */
#include "http/linger.hpp"

#include "http/limits.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>

namespace http {
namespace {

constexpr std::size_t chunk = 64 << 10;

} // namespace

boost::asio::awaitable<void> closeGracefully(Stream &stream, boost::beast::flat_buffer &buffer) {
    boost::system::error_code ec;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    if (ec)
        co_return;
    // One deadline covers the whole drain: renewed at each read, a slow trickle would keep
    // extending it.
    stream.expires_after(limits::lingerTime);
    buffer.clear();
    for (std::size_t drained = 0; drained < limits::lingerBytes;) {
        // Nothing is committed, so each read reuses the same space.
        auto [readFailure, n] = co_await stream.async_read_some(
            buffer.prepare(chunk), boost::asio::as_tuple(boost::asio::use_awaitable));
        if (readFailure)
            break;
        drained += n;
    }
    stream.close();
}

} // namespace http
