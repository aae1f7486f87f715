#include "http/stall_clock.hpp"

#include "http/limits.hpp"
#include "http/tcp_acked.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <algorithm>

namespace http {
namespace {

using Duration = std::chrono::steady_clock::duration;

Duration tickLength() {
    return std::min<Duration>(std::chrono::seconds(1), std::min(limits::stall, limits::header) / 4);
}

StallClock &clockOf(const boost::asio::any_io_executor &executor) {
    return boost::asio::use_service<StallClock>(
        boost::asio::query(executor, boost::asio::execution::context));
}

} // namespace

boost::asio::execution_context::id StallClock::id;

StallWatch::StallWatch(boost::beast::tcp_stream &stream)
    : stream_(stream), clock_(clockOf(stream.get_executor())), executor_(stream.get_executor()) {
    clock_.add(*this, stream.get_executor());
}

StallWatch::~StallWatch() {
    clock_.remove(*this);
}

void StallWatch::limitStall() {
    limit(limits::stall, true);
}

void StallWatch::limitHeader() {
    limit(limits::header, false);
}

// The tick is stored before the kind of limit, so that a thread that reads the kind reads the tick that
// goes with it.
void StallWatch::limit(Duration limit, bool writing) {
    since_.store(clock_.now_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ticks_.store(clock_.ticksFor(limit), std::memory_order_relaxed);
    writing_.store(writing, std::memory_order_release);
}

void StallWatch::stop() {
    ticks_.store(0, std::memory_order_relaxed);
    writing_.store(false, std::memory_order_release);
}

std::uint64_t StallWatch::stalledTicks() const {
    if (!writing_.load(std::memory_order_acquire))
        return 0;
    std::uint64_t since = since_.load(std::memory_order_relaxed);
    std::uint64_t now = clock_.now_.load(std::memory_order_relaxed);
    std::uint64_t ticks = now > since ? now - since : 0;
    return ticks >= clock_.ticksFor(limits::stalledHolder) ? ticks : 0;
}

// A write goes on only when the socket has room for a good share of its buffer, which a slow reader may
// take many seconds to make: what it has acknowledged meanwhile tells that it is still taking bytes. A few
// kilobytes tell nothing: a receive buffer that nobody reads still opens by that much after it stopped.
void StallWatch::noteAcknowledged(std::uint64_t now) {
    static constexpr std::uint64_t fewBytes = 16 << 10;
    if (!writing_.load(std::memory_order_relaxed))
        return;
    std::uint64_t acked = bytesAcknowledged(stream_.socket().native_handle());
    std::uint64_t since = since_.load(std::memory_order_relaxed);
    if (since + 1 >= now) {
        acked_ = acked; // a write went on in the last tick: counted from there
    } else if (acked >= acked_ + fewBytes) {
        acked_ = acked;
        since_.store(now, std::memory_order_relaxed);
    }
}

// Posted, since only the connection's own thread may touch its stream; the clock outlives whatever is
// posted to its context, the watch may not.
void StallWatch::closeIfStalled() {
    closing_.store(true, std::memory_order_relaxed);
    boost::asio::post(executor_, [clock = &clock_, id = id_] { clock->closeIfStalled(id); });
}

// A limit set just before a tick has lost most of that tick already: one more is counted, so that no
// connection ends before its limit, and none more than a tick after it.
std::uint64_t StallClock::ticksFor(Duration limit) const {
    Duration step = tickLength();
    return static_cast<std::uint64_t>((limit + step - Duration(1)) / step) + 1;
}

void StallClock::add(StallWatch &watch, const boost::asio::any_io_executor &executor) {
    watch.id_ = ++lastId_;
    watch.slot_ = watches_.size();
    watches_.push_back(&watch);
    if (!timer_)
        timer_.emplace(executor);
    if (!ticking_)
        arm();
}

void StallClock::remove(StallWatch &watch) {
    StallWatch *last = watches_.back();
    watches_[watch.slot_] = last;
    last->slot_ = watch.slot_;
    watches_.pop_back();
}

void StallClock::arm() {
    ticking_ = true;
    timer_->expires_after(tickLength());
    timer_->async_wait([this](boost::system::error_code ec) {
        if (!ec)
            tick();
    });
}

// Closing a stream only queues the completion of what waits on it, so no watch comes or goes meanwhile.
// With no connections left the clock stops until the next one comes.
void StallClock::tick() {
    std::uint64_t now = now_.load(std::memory_order_relaxed) + 1;
    now_.store(now, std::memory_order_relaxed);
    for (StallWatch *watch : watches_) {
        watch->noteAcknowledged(now);
        if (watch->expired(now)) {
            watch->stop();
            watch->stream_.close();
        }
    }
    ticking_ = false;
    if (!watches_.empty())
        arm();
}

// A connection that took a byte since the budget chose it, or ended, is left alone; one that ended may have
// left its place to another, which has an id of its own.
void StallClock::closeIfStalled(std::uint64_t id) {
    for (StallWatch *watch : watches_)
        if (watch->id_ == id) {
            if (watch->stalledTicks() != 0) {
                watch->stop();
                watch->stream_.close();
            } else {
                watch->closing_.store(false, std::memory_order_relaxed);
            }
            return;
        }
}

} // namespace http
