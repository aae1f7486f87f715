#include "http/memory_return.hpp"

#include "http/heap_top.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <malloc.h>

namespace http {
namespace {

// Fewer ended connections than this are not worth the walk of every heap, nor a context that never had
// more open at once worth replacing.
constexpr std::size_t returnFloor = 64;

// How long the listener waits, at most, for replaced contexts to finish what they hold before it trims; those
// that take longer are trimmed after at a later round.
constexpr auto retireWait = std::chrono::milliseconds(500);
constexpr auto retirePoll = std::chrono::milliseconds(10);

boost::asio::awaitable<void *> allocateTopKey() {
    co_return heapTopKey();
}

// A block from the heap of each connection thread, allocated there.
boost::asio::awaitable<std::vector<void *>> topKeys(ContextPool *pool) {
    std::vector<void *> keys;
    for (auto executor : pool->connectionExecutors())
        keys.push_back(
            co_await boost::asio::co_spawn(executor, allocateTopKey(), boost::asio::use_awaitable));
    co_return keys;
}

bool manyEnded(const DescriptorBudget &budget) {
    const std::size_t open = budget.connections(), peak = budget.peak();
    return peak >= open + returnFloor && open <= peak / 2;
}

// Replaces the contexts that serve no connection after many at once; whether it replaced any. The handoff
// of a context being replaced gives nothing meanwhile: both run on this thread. One that can't be replaced
// now (no descriptor or thread to spare) serves on, and is tried again at a later round.
bool renewIdleContexts(ContextPool &pool, Handoffs &handoffs) {
    bool renewed = false;
    for (std::size_t place = 0; place < handoffs.size(); ++place) {
        ConnectionHandoff &handoff = *handoffs[place];
        if (!handoff.idle() || handoff.peakSinceRehome() < returnFloor)
            continue;
        try {
            handoff.rehome(pool.renew(place));
            renewed = true;
        } catch (const std::exception &) {
        }
    }
    return renewed;
}

boost::asio::awaitable<void> awaitRetired(ContextPool *pool, boost::asio::steady_timer *timer) {
    for (auto waited = std::chrono::milliseconds(0); pool->joinRetired() > 0 && waited < retireWait;
         waited += retirePoll) {
        timer->expires_after(retirePoll);
        co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

} // namespace

boost::asio::awaitable<void> returnMemory(DescriptorBudget *budget, ContextPool *pool, Handoffs *handoffs) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    std::size_t late = 0; // replaced contexts still running at the last trim
    while (true) {
        timer.expires_after(std::chrono::seconds(1));
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        const bool renewed = renewIdleContexts(*pool, *handoffs);
        if (renewed || manyEnded(*budget)) {
            co_await awaitRetired(pool, &timer);
            std::vector<void *> keys = co_await topKeys(pool);
            giveBackTops(keys);
            ::malloc_trim(0);
            budget->restartPeak();
            late = pool->joinRetired();
        } else if (late > 0) {
            const std::size_t running = pool->joinRetired();
            if (running < late)
                ::malloc_trim(0);
            late = running;
        }
    }
}

} // namespace http
