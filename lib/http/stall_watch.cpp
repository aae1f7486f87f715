#include "http/stall_watch.hpp"

#include "http/limits.hpp"
#include "http/tcp_acked.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>

namespace http {

using Clock = std::chrono::steady_clock;

boost::asio::awaitable<void> closeWhenStalled(Stream &stream) {
    // Looked at four times per limit, so a stall is noticed within a quarter of the limit past it.
    const Clock::duration step = limits::stall / 4;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    std::uint64_t taken = bytesAcknowledged(stream.socket().native_handle());
    Clock::time_point lastTaken = Clock::now();
    while (Clock::now() - lastTaken < limits::stall) {
        timer.expires_after(step);
        auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec)
            co_return;
        if (std::uint64_t now = bytesAcknowledged(stream.socket().native_handle()); now != taken) {
            taken = now;
            lastTaken = Clock::now();
        }
    }
    stream.close();
}

} // namespace http
