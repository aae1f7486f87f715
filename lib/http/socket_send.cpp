#include "http/socket_send.hpp"

#include <boost/asio/as_tuple.hpp>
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

// A fast reader would otherwise keep the thread on one file while the context's other connections wait.
constexpr std::uint64_t bytesBeforeYielding = 4 << 20;

enum class Outcome { sent, full, failed };

// An interrupted call counts as full: the wait for room then returns at once.
Outcome outcomeOf(ssize_t n) {
    if (n >= 0)
        return Outcome::sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return Outcome::full;
    return Outcome::failed;
}

// The socket must never block the thread. Asio makes it non-blocking at its first operation; an answer may
// be written before any.
bool readyForWrites(tcp::socket &socket) {
    boost::system::error_code ec;
    if (socket.is_open() && !socket.native_non_blocking())
        socket.native_non_blocking(true, ec);
    return socket.is_open() && !ec;
}

// False when the socket was closed meanwhile: the peer stalled past the limit or the connection failed.
boost::asio::awaitable<bool> awaitRoom(tcp::socket &socket) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write,
                                           boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec && socket.is_open();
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

boost::asio::awaitable<bool> sendAll(boost::beast::tcp_stream &stream, StallWatch &watch,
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
    bool room = true;
    while (count > 0) {
        if (!readyForWrites(socket))
            co_return false;
        msghdr message{};
        message.msg_iov = first;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL);
        switch (outcomeOf(n)) {
        case Outcome::sent:
            watch.limitStall();
            drop(first, count, static_cast<std::size_t>(n));
            break;
        case Outcome::full:
            room = co_await awaitRoom(socket);
            if (!room)
                co_return false;
            break;
        case Outcome::failed:
            co_return false;
        }
    }
    watch.stop();
    co_return true;
}

boost::asio::awaitable<bool> sendFileRange(boost::beast::tcp_stream &stream, StallWatch &watch, int fd,
                                           std::uint64_t offset, std::uint64_t length) {
    tcp::socket &socket = stream.socket();
    auto position = static_cast<off_t>(offset);
    std::uint64_t sinceYield = 0;
    bool room = true;
    watch.limitStall();
    while (length > 0) {
        if (!readyForWrites(socket))
            co_return false;
        // The count stays within what sendfile(2) moves in one call.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 30));
        ssize_t n = ::sendfile(socket.native_handle(), fd, &position, want);
        if (n == 0)
            co_return false;
        switch (outcomeOf(n)) {
        case Outcome::sent:
            watch.limitStall();
            length -= static_cast<std::uint64_t>(n);
            sinceYield += static_cast<std::uint64_t>(n);
            if (sinceYield >= bytesBeforeYielding && length > 0) {
                sinceYield = 0;
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
            }
            break;
        case Outcome::full:
            sinceYield = 0;
            room = co_await awaitRoom(socket);
            if (!room)
                co_return false;
            break;
        case Outcome::failed:
            co_return false;
        }
    }
    watch.stop();
    co_return true;
}

} // namespace http
