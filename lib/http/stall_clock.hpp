// The time limits on a connection's peer, kept by one coarse clock per context instead of a timer per
// request: a connection notes which limit runs, which costs no system call, and the clock's tick (a second,
// or a quarter of the shorter limit when that is less) ends the connections past theirs.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace http {

class StallClock;

// One connection's limit: none, the stall limit or the header limit, counted from when it was last set. A
// connection past it is closed, which fails the read or write that waits on its peer. Lives on the thread
// of its socket's context, like everything else of that connection.
class StallWatch {
public:
    explicit StallWatch(boost::asio::ip::tcp::socket &socket);
    ~StallWatch();
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // The peer must take bytes within the stall limit from now; set again each time it takes some.
    void limitStall();
    // The header block must be whole within the header limit from now.
    void limitHeader();
    void stop() { ticks_ = 0; }

private:
    friend class StallClock;
    bool expired(std::uint64_t now) const { return ticks_ != 0 && now - since_ >= ticks_; }

    boost::asio::ip::tcp::socket &socket_;
    StallClock &clock_;
    std::uint64_t since_ = 0; // the clock's tick when the limit was set
    std::uint64_t ticks_ = 0; // ticks past `since_` that end the connection, 0 for no limit
    std::size_t slot_ = 0;    // its place among the clock's watches
};

// The clock of one io_context, which only that context's thread touches.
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
    void shutdown() override { timer_.reset(); }

    std::optional<boost::asio::steady_timer> timer_; // made with the first watch's executor
    bool ticking_ = false;
    std::uint64_t now_ = 0;
    std::vector<StallWatch *> watches_;
};

} // namespace http
