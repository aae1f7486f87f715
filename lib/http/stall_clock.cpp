#include "http/stall_clock.hpp"

#include "http/limits.hpp"

#include <boost/asio/execution/context.hpp>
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

StallWatch::StallWatch(boost::asio::ip::tcp::socket &socket)
    : socket_(socket), clock_(clockOf(socket.get_executor())) {
    clock_.add(*this, socket.get_executor());
}

StallWatch::~StallWatch() {
    clock_.remove(*this);
}

void StallWatch::limitStall() {
    since_ = clock_.now_;
    ticks_ = clock_.ticksFor(limits::stall);
}

void StallWatch::limitHeader() {
    since_ = clock_.now_;
    ticks_ = clock_.ticksFor(limits::header);
}

// A limit set just before a tick has lost most of that tick already: one more is counted, so that no
// connection ends before its limit, and none more than a tick after it.
std::uint64_t StallClock::ticksFor(Duration limit) const {
    Duration step = tickLength();
    return static_cast<std::uint64_t>((limit + step - Duration(1)) / step) + 1;
}

void StallClock::add(StallWatch &watch, const boost::asio::any_io_executor &executor) {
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

// Closing a socket only queues the completion of what waits on it, so no watch comes or goes meanwhile.
// With no connections left the clock stops until the next one comes.
void StallClock::tick() {
    ++now_;
    for (StallWatch *watch : watches_)
        if (watch->expired(now_)) {
            watch->stop();
            boost::system::error_code ignored;
            watch->socket_.close(ignored);
        }
    ticking_ = false;
    if (!watches_.empty())
        arm();
}

} // namespace http
