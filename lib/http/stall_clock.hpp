// The time limits on a connection's peer, kept by one coarse clock per context instead of a timer per
// request: a connection notes which limit runs, which costs no system call, and the clock's tick (a second,
// or a quarter of the shorter limit when that is less) asks the system how far the peers of writing
// connections have read and ends the connections past their limits. The memory budget reads, from any
// thread, which connections have stalled, and has them closed.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace http {

class StallClock;

// One connection's limit: none, the stall limit or the header limit, counted from when it was last set. A
// connection past it is closed, which fails the read or write that waits on its peer. Lives on the thread
// of its stream's context, like everything else of that connection; stalledTicks and closeIfStalled alone
// may be called from other threads, while it lives.
class StallWatch {
public:
    explicit StallWatch(boost::beast::tcp_stream &stream);
    ~StallWatch();
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // The peer must take bytes within the stall limit from now; set again each time it takes some.
    void limitStall();
    // The header block must be whole within the header limit from now.
    void limitHeader();
    void stop();

    // Ticks since the peer last took a byte, when a write waits on it and it has taken none for
    // limits::stalledHolder; 0 otherwise (reading a request, converting, idle, or taking bytes).
    std::uint64_t stalledTicks() const;
    // Closes the connection on its own thread, if it is still stalled by then; closing() from now until it
    // turns out not to be.
    void closeIfStalled();
    bool closing() const { return closing_.load(std::memory_order_relaxed); }

private:
    friend class StallClock;
    bool expired(std::uint64_t now) const {
        std::uint64_t ticks = ticks_.load(std::memory_order_relaxed);
        return ticks != 0 && now - since_.load(std::memory_order_relaxed) >= ticks;
    }
    void limit(std::chrono::steady_clock::duration limit, bool writing);
    void noteAcknowledged(std::uint64_t now);

    boost::beast::tcp_stream &stream_;
    StallClock &clock_;
    const boost::asio::any_io_executor executor_; // the stream's, for what other threads post to it
    // Written on the watch's own thread only; atomic for the budget, which reads them from others.
    std::atomic<std::uint64_t> since_ = 0; // the clock's tick when the limit was set
    std::atomic<std::uint64_t> ticks_ = 0; // ticks past `since_` that end the connection, 0 for no limit
    std::atomic<bool> writing_ = false;    // whether the limit is the stall limit of a write
    std::atomic<bool> closing_ = false;    // asked to close by another thread
    std::uint64_t acked_ = 0;              // what the peer had acknowledged when last seen taking bytes
    std::uint64_t id_ = 0;                 // told apart from watches made later at the same address
    std::size_t slot_ = 0;                 // its place among the clock's watches
};

// The clock of one io_context, which only that context's thread touches but for the tick count, read by
// stalledTicks.
class StallClock : public boost::asio::execution_context::service {
public:
    using key_type = StallClock;
    static boost::asio::execution_context::id id;
    explicit StallClock(boost::asio::execution_context &context) : service(context) {}

private:
    friend class StallWatch;
    void add(StallWatch &watch, const boost::asio::any_io_executor &executor);
    void remove(StallWatch &watch);
    std::uint64_t ticksFor(std::chrono::steady_clock::duration limit) const;
    void arm();
    void tick();
    void closeIfStalled(std::uint64_t id);
    void shutdown() override { timer_.reset(); }

    std::optional<boost::asio::steady_timer> timer_; // made with the first watch's executor
    bool ticking_ = false;
    std::atomic<std::uint64_t> now_ = 0;
    std::uint64_t lastId_ = 0;
    std::vector<StallWatch *> watches_;
};

} // namespace http
