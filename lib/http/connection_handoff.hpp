// Hands accepted connections from the listener's thread to a connection context's thread in batches: one
// wake-up for the connections accepted while the context was busy, and, once its two lists have grown to
// the largest batch, no allocation on the listener's thread. Each connection arrives as a bare descriptor
// and is opened as a socket on the context's own thread; the handoff counts those still open, so that the
// listener knows when the context serves none and may be replaced.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace http {

class ConnectionHandoff {
public:
    // Runs on the context's thread for each connection given, with the handoff that gave it, which is told
    // when the connection has ended. A descriptor the context can't take is started as a closed socket, whose
    // first read fails.
    using Start = std::function<void(boost::asio::ip::tcp::socket, ConnectionHandoff &)>;

    ConnectionHandoff(boost::asio::io_context::executor_type home, boost::asio::ip::tcp protocol,
                      Start start);
    // Closes the connections given and not started.
    ~ConnectionHandoff();
    ConnectionHandoff(const ConnectionHandoff &) = delete;
    ConnectionHandoff &operator=(const ConnectionHandoff &) = delete;

    // On the listener's thread: a connection accepted, which the handoff owns from now on.
    void give(int descriptor);

    // On the connection's thread, once it has ended and nothing of it remains.
    void ended() { open_.fetch_sub(1, std::memory_order_acq_rel); }

    // On the listener's thread: whether every connection given has ended.
    bool idle() const { return open_.load(std::memory_order_acquire) == 0; }
    // On the listener's thread: the most connections open at once since the home was last changed.
    std::size_t peakSinceRehome() const { return peak_; }

    // On the listener's thread, while idle(): connections given from now on start on `home`.
    void rehome(boost::asio::io_context::executor_type home);

private:
    void startGiven(boost::asio::io_context::executor_type home);

    boost::asio::io_context::executor_type home_; // the listener's thread's only
    const boost::asio::ip::tcp protocol_;
    Start start_;
    std::mutex mutex_;
    std::vector<int> given_;            // guarded by mutex_
    std::vector<int> starting_;         // the home context's thread's only
    std::atomic<std::size_t> open_ = 0; // given and not ended
    std::size_t peak_ = 0;              // the listener's thread's only
};

} // namespace http
