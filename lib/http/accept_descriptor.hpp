// Accepts connections as bare descriptors, which each connection context's thread opens as sockets of its
// own context. No socket is then made for a context on the listener's thread, so none is left waiting on a
// context that the pool has since replaced, and the reactor's record of each socket is allocated, and
// freed with its context, on that context's thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace http {

struct Accepted {
    boost::system::error_code error; // the listener's, or the failure of one pending connection
    int descriptor = -1;             // non-blocking and closed on exec; the caller's to close
};

// The next connection waiting on `acceptor`, waiting for one if there is none. Makes the acceptor
// non-blocking. Runs on the acceptor's executor; the acceptor must outlive the wait.
boost::asio::awaitable<Accepted> acceptDescriptor(boost::asio::ip::tcp::acceptor *acceptor);

} // namespace http
