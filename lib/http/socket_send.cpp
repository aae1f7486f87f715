#include "http/socket_send.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace http {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// A fast reader would otherwise keep the thread on one file while the context's other connections wait.
constexpr std::uint64_t bytesBeforeYielding = 4 << 20;

// The failure of a send that returned `n`, read from errno at once; would_block when the socket is full. An
// interrupted call counts as full: the wait for room then returns at once.
error_code sendError(ssize_t n) {
    if (n >= 0)
        return {};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return boost::asio::error::would_block;
    return {errno, boost::system::system_category()};
}

// The socket must never block the thread. Asio makes it non-blocking at its first operation; an answer may
// be written before any.
error_code readyForWrites(tcp::socket &socket) {
    if (!socket.is_open())
        return boost::asio::error::bad_descriptor;
    error_code ec;
    if (!socket.native_non_blocking())
        socket.native_non_blocking(true, ec);
    return ec;
}

// Fails when the socket was closed meanwhile: the peer stalled past the limit or the connection failed.
boost::asio::awaitable<error_code> awaitRoom(tcp::socket &socket) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write,
                                           boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!ec && !socket.is_open())
        ec = boost::asio::error::bad_descriptor;
    co_return ec;
}

// The parts not yet sent, after `n` more bytes went out.
void drop(iovec *&first, std::size_t &count, std::size_t n) {
    while (count > 0 && n >= first->iov_len) {
        n -= first->iov_len;
        ++first;
        --count;
    }
    if (count > 0) {
        first->iov_base = static_cast<char *>(first->iov_base) + n;
        first->iov_len -= n;
    }
}

} // namespace

boost::asio::awaitable<error_code> sendAll(boost::beast::tcp_stream &stream, StallWatch &watch,
                                           std::string_view head, std::string_view body) {
    tcp::socket &socket = stream.socket();
    iovec storage[2];
    storage[0].iov_base = const_cast<char *>(head.data());
    storage[0].iov_len = head.size();
    storage[1].iov_base = const_cast<char *>(body.data());
    storage[1].iov_len = body.size();
    iovec *first = storage;
    std::size_t count = 2;
    drop(first, count, 0);
    watch.limitStall();
    while (count > 0) {
        error_code ec = readyForWrites(socket);
        if (ec)
            co_return ec;
        msghdr message{};
        message.msg_iov = first;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL);
        ec = sendError(n);
        if (ec == boost::asio::error::would_block)
            ec = co_await awaitRoom(socket);
        else if (!ec) {
            watch.limitStall();
            drop(first, count, static_cast<std::size_t>(n));
        }
        if (ec)
            co_return ec;
    }
    watch.stop();
    co_return error_code();
}

boost::asio::awaitable<error_code> sendFileRange(boost::beast::tcp_stream &stream, StallWatch &watch, int fd,
                                                 std::uint64_t offset, std::uint64_t length) {
    tcp::socket &socket = stream.socket();
    auto position = static_cast<off_t>(offset);
    std::uint64_t sinceYield = 0;
    watch.limitStall();
    while (length > 0) {
        error_code ec = readyForWrites(socket);
        if (ec)
            co_return ec;
        // The count stays within what sendfile(2) moves in one call.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 30));
        ssize_t n = ::sendfile(socket.native_handle(), fd, &position, want);
        if (n == 0)
            co_return error_code(boost::asio::error::eof);
        ec = sendError(n);
        if (ec == boost::asio::error::would_block) {
            sinceYield = 0;
            ec = co_await awaitRoom(socket);
        } else if (!ec) {
            watch.limitStall();
            length -= static_cast<std::uint64_t>(n);
            sinceYield += static_cast<std::uint64_t>(n);
            if (sinceYield >= bytesBeforeYielding && length > 0) {
                sinceYield = 0;
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
            }
        }
        if (ec)
            co_return ec;
    }
    watch.stop();
    co_return error_code();
}

} // namespace http
