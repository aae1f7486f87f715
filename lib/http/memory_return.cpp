#include "http/memory_return.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <malloc.h>

namespace http {
namespace {

// Fewer ended connections than this are not worth a trim, which walks every heap.
constexpr std::size_t trimFloor = 64;

} // namespace

boost::asio::awaitable<void> returnMemory(DescriptorBudget *budget) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
        timer.expires_after(std::chrono::seconds(1));
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        const std::size_t open = budget->connections(), peak = budget->peak();
        if (peak >= open + trimFloor && open <= peak / 2) {
            ::malloc_trim(0);
            budget->restartPeak();
        }
    }
}

} // namespace http
