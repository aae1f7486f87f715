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
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace http {

class MemoryBudget;
struct ClaimHolders;

// One connection holding what a claim counts, until the hold ends; a claim may have several (an update
// message that the sessions of a note share). Its bytes go only once all have let go, so the budget, when
// full, closes them once every one has stalled. Ends before its claim does.
class ClaimHold {
public:
    ClaimHold() = default;
    ClaimHold(ClaimHold &&other) noexcept;
    ClaimHold &operator=(ClaimHold &&other) noexcept;
    ClaimHold(const ClaimHold &) = delete;
    ~ClaimHold();

private:
    friend class MemoryClaim;
    friend class MemoryBudget;
    ClaimHold(ClaimHolders *holders, StallWatch *watch);
    void link();   // under the budget's lock
    void unlink(); // under the budget's lock
    void end();

    ClaimHolders *holders_ = nullptr; // none once ended
    StallWatch *watch_ = nullptr;
    ClaimHold *previous_ = nullptr; // among the holds of one claim
    ClaimHold *next_ = nullptr;
};

// The holds of one claim, while it has some.
struct ClaimHolders {
    MemoryBudget *budget;
    std::size_t bytes;
    ClaimHold *first = nullptr;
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

    // Names the one connection that holds what the claim counts, so that the budget, when full, may close
    // it once its peer stalls. The watch must outlive the claim; naming another replaces it.
    void heldBy(StallWatch &watch);

    // One more connection holding what the claim counts, beside any others, while the hold lasts. The watch
    // must outlive the hold.
    [[nodiscard]] ClaimHold sharedBy(StallWatch &watch);

private:
    friend class MemoryBudget;
    MemoryClaim(MemoryBudget *budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    ClaimHolders &holders(); // under the budget's lock

    MemoryBudget *budget_;
    std::size_t bytes_;
    std::optional<std::list<ClaimHolders>::iterator> holders_;
    ClaimHold own_; // the one named by heldBy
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
    friend class ClaimHold;
    MemoryClaim add(std::size_t bytes);
    void release(MemoryClaim &claim);
    void closeStalledFor(std::size_t bytes);
    static std::uint64_t stalledTicks(const ClaimHolders &claim);
    static bool allClosing(const ClaimHolders &claim);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t inUse_ = 0;
    std::size_t large_ = 0;                          // claims of limits::smallWorkBytes or more
    std::list<ClaimHolders> held_;                   // the claims that have holds
    std::chrono::steady_clock::time_point lastLook_; // when held_ was last looked through
};

// The process's budget: a quarter of the machine's memory, at most 4 GiB (see limits::memoryBudgetBytes).
MemoryBudget &processBudget();

// Takes bytes from the budget, waiting for room up to limits::budgetWait; nullopt when none came.
boost::asio::awaitable<std::optional<MemoryClaim>> claimMemory(MemoryBudget *budget, std::size_t bytes);

} // namespace http
