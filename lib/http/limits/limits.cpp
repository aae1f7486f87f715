#include "http/limits.hpp"

#include <algorithm>
#include <unistd.h>

namespace http::limits {

// A minute, as long as the longest pause a real client makes while reading or sending; a test build
// defines TW_SHORT_LIMITS to the number of milliseconds it wants instead.
#ifdef TW_SHORT_LIMITS
const std::chrono::steady_clock::duration stall = std::chrono::milliseconds(TW_SHORT_LIMITS);
const std::chrono::steady_clock::duration header = std::chrono::milliseconds(TW_SHORT_LIMITS);
#else
const std::chrono::steady_clock::duration stall = std::chrono::seconds(60);
const std::chrono::steady_clock::duration header = std::chrono::seconds(60);
#endif

// Ten seconds: longer than any conversion takes, shorter than a reader gives up after. A test build waits
// two thirds of its stall limit, so that only a stalled holder closed by the budget makes room in time.
#ifdef TW_SHORT_LIMITS
const std::chrono::steady_clock::duration budgetWait = std::chrono::milliseconds(TW_SHORT_LIMITS * 2 / 3);
#else
const std::chrono::steady_clock::duration budgetWait = std::chrono::seconds(10);
#endif

// Two seconds, or a quarter of a test build's limits: well within the wait for room.
#ifdef TW_SHORT_LIMITS
const std::chrono::steady_clock::duration stalledHolder = std::chrono::milliseconds(TW_SHORT_LIMITS / 4);
#else
const std::chrono::steady_clock::duration stalledHolder = std::chrono::seconds(2);
#endif

std::size_t memoryBudgetBytes() {
#ifdef TW_SHORT_LIMITS
    // A test build: small enough that a few large notes fill it.
    return std::size_t{64} << 20;
#else
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    std::size_t machine = pages > 0 && pageSize > 0 ? std::size_t(pages) * std::size_t(pageSize) : 0;
    return std::min(machine / 4, std::size_t{4} << 30);
#endif
}

} // namespace http::limits
