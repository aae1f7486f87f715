// The memory budget for work in flight, in total: conversions, and answers and update messages held for
// clients. Work that would pass it waits for room (for a bounded time); small work is counted but never
// waits, so a small note or a file streamed in pieces is served however full the budget is. While it is
// full, the connections holding some of it whose peers have stalled are closed, the longest stalled first.
#pragma once

#include "http/limits.hpp"
#include "http/stall_clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

namespace http {

class MemoryBudget;

// A connection holding bytes of the budget, and how many.
struct BudgetHolder {
    StallWatch *watch;
    std::size_t bytes;
};

// Bytes counted against a budget until the claim ends.
class MemoryClaim {
public:
    MemoryClaim(MemoryClaim &&other) noexcept;
    MemoryClaim &operator=(MemoryClaim &&other) noexcept;
    MemoryClaim(const MemoryClaim &) = delete;
    ~MemoryClaim();

    std::size_t bytes() const { return bytes_; }

    // Counts `bytes` in place of what it counted, whether or not there is room: for work that now knows
    // what it holds.
    void recount(std::size_t bytes);

    // Names the connection that holds what the claim counts, so that the budget, when full, may close it
    // once its peer stalls. The watch must outlive the claim; naming another replaces it.
    void heldBy(StallWatch &watch);

private:
    friend class MemoryBudget;
    MemoryClaim(MemoryBudget *budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget *budget_;
    std::size_t bytes_;
    std::optional<std::list<BudgetHolder>::iterator> holder_;
};

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    std::size_t limit() const { return limit_; }
    std::size_t inUse() const;

    // Counts bytes whether or not there is room: for small work, and for what is held already. Like
    // tryTake and MemoryClaim::recount, has stalled holders closed when the bytes don't fit.
    MemoryClaim count(std::size_t bytes);
    // Takes bytes if they fit: small work always, large work if the budget has room or holds no other
    // large work (one piece larger than the whole budget is then served alone).
    std::optional<MemoryClaim> tryTake(std::size_t bytes);

private:
    friend class MemoryClaim;
    MemoryClaim add(std::size_t bytes);
    void release(MemoryClaim &claim);
    void closeStalledFor(std::size_t bytes);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t inUse_ = 0;
    std::size_t large_ = 0; // claims of limits::smallWorkBytes or more
    std::list<BudgetHolder> holders_;
    std::chrono::steady_clock::time_point lastLook_; // when holders_ was last looked through
};

// The process's budget: a quarter of the machine's memory, at most 4 GiB (see limits::memoryBudgetBytes).
MemoryBudget &processBudget();

// Takes bytes from the budget, waiting for room up to limits::budgetWait; nullopt when none came.
boost::asio::awaitable<std::optional<MemoryClaim>> claimMemory(MemoryBudget *budget, std::size_t bytes);

} // namespace http
