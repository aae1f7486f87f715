#include "http/memory_return.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <vector>

namespace http {
namespace {

// Fewer ended connections than this are not worth the walk of every heap.
constexpr std::size_t returnFloor = 64;

// Freeing a block of at least 64 KiB is what has the allocator give back the free top of the block's heap,
// and only a top over the trim threshold; this one is that large and, below the mmap threshold, comes from
// the heap of the thread that asks for it.
constexpr std::size_t topKeyBytes = 128 << 10;

boost::asio::awaitable<void *> allocateTopKey() {
    co_return std::malloc(topKeyBytes);
}

// A block from the heap of each connection thread, allocated there.
boost::asio::awaitable<std::vector<void *>> topKeys(ContextPool *pool) {
    std::vector<void *> keys;
    for (auto executor : pool->connectionExecutors())
        keys.push_back(
            co_await boost::asio::co_spawn(executor, allocateTopKey(), boost::asio::use_awaitable));
    co_return keys;
}

// malloc_trim gives back every free page inside the heaps and the main heap's top, but the top of a
// thread's own heap only goes when a large block of it is freed while its trim threshold is exceeded.
void giveBack(const std::vector<void *> &keys) {
    ::mallopt(M_TRIM_THRESHOLD, 0);
    for (void *key : keys)
        std::free(key);
    ::mallopt(M_TRIM_THRESHOLD, keptHeapTop);
    ::malloc_trim(0);
}

bool manyEnded(const DescriptorBudget &budget) {
    const std::size_t open = budget.connections(), peak = budget.peak();
    return peak >= open + returnFloor && open <= peak / 2;
}

} // namespace

boost::asio::awaitable<void> returnMemory(DescriptorBudget *budget, ContextPool *pool) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
        timer.expires_after(std::chrono::seconds(1));
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (!manyEnded(*budget))
            continue;
        std::vector<void *> keys = co_await topKeys(pool);
        giveBack(keys);
        budget->restartPeak();
    }
}

} // namespace http
