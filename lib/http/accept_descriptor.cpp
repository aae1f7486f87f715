/*
 * Takes one pending connection from the kernel as a bare descriptor, and suspends the coroutine
 * only when the queue is empty.
 */
#include "http/accept_descriptor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <sys/socket.h>

namespace http {

// Tries first and waits only once none is waiting, as the reactor reports readiness only as it changes.
boost::asio::awaitable<Accepted> acceptDescriptor(boost::asio::ip::tcp::acceptor *acceptor) {
    // On a blocking listener, accept4 with an empty queue would hold the whole thread instead of
    // letting the coroutine wait.
    if (!acceptor->non_blocking()) {
        boost::system::error_code ec;
        acceptor->non_blocking(true, ec);
        if (ec)
            co_return Accepted{ec};
    }
    while (true) {
        const int descriptor =
            ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0)
            co_return Accepted{{}, descriptor};
        // Only an empty queue leads to the wait; every other errno, EINTR included, goes to the
        // caller.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            co_return Accepted{{errno, boost::system::system_category()}};
        auto [ec] = co_await acceptor->async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec)
            co_return Accepted{ec};
    }
}

} // namespace http
