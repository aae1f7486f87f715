// The connections that wait for a request with none in progress (new ones included), oldest first, so that
// when descriptors run short the acceptor closes those that have waited longest rather than stop taking
// new ones. Live sessions have left the HTTP loop and are never among them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace http {

class IdleConnections {
public:
    // Closes up to `count` of the connections idle longest, each on its own executor; returns how many it
    // asked to close. From any thread.
    std::size_t closeOldest(std::size_t count);

    // Takes one descriptor that closing an idle connection has freed, if there is one: the acceptor may
    // spend it without counting its descriptors again. From any thread.
    bool takeFreed();
    // A connection closed to make room has freed its descriptor. From its own thread.
    void noteFreed() { freed_.fetch_add(1, std::memory_order_relaxed); }

    // A connection's place in the list while it waits; see waitWhileIdle.
    struct Slot {
        boost::asio::any_io_executor executor;
        boost::asio::ip::tcp::socket *socket; // only on `executor`; null once the wait is over
        bool listed = true;                   // under the registry's lock
        bool evicted = false;                 // its wait ended to make room; only on `executor`
    };
    using Position = std::list<std::shared_ptr<Slot>>::iterator;

    Position enter(std::shared_ptr<Slot> slot);
    void leave(const Slot &slot, Position position);

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Slot>> slots_; // oldest first
    // Counted by the connections closed to make room, on their threads; taken by the acceptor.
    std::atomic<std::size_t> freed_{0};
};

// Waits, listed as idle, for the next request's first bytes and reads them into `buffer`. When none can
// come, why: eof when the peer closed the connection, operation_aborted when the wait was ended (the
// registry's closing it to make room among them), bad_descriptor when the socket was closed meanwhile, or
// the read's error. Called on the socket's executor; all must outlive the wait.
boost::asio::awaitable<boost::system::error_code>
waitWhileIdle(IdleConnections *idle, boost::asio::ip::tcp::socket *socket, boost::beast::flat_buffer *buffer);

} // namespace http
