#include "http/memory_budget.hpp"

#include "http/limits.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace http {
namespace {

// How many large claims (work that may wait for room) a claim of bytes is: 1 or 0.
std::size_t largeCount(std::size_t bytes) {
    return bytes >= limits::smallWorkBytes ? 1 : 0;
}

} // namespace

ClaimHold::ClaimHold(ClaimHolders *holders, StallWatch *watch) : holders_(holders), watch_(watch) {
    link();
}

// A moved hold takes the other's place among the claim's holds.
ClaimHold::ClaimHold(ClaimHold &&other) noexcept {
    *this = std::move(other);
}

ClaimHold &ClaimHold::operator=(ClaimHold &&other) noexcept {
    if (this == &other)
        return *this;
    end();
    if (other.holders_ == nullptr)
        return *this;
    std::lock_guard lock(other.holders_->budget->mutex_);
    holders_ = std::exchange(other.holders_, nullptr);
    watch_ = other.watch_;
    previous_ = other.previous_;
    next_ = other.next_;
    (previous_ != nullptr ? previous_->next_ : holders_->first) = this;
    if (next_ != nullptr)
        next_->previous_ = this;
    return *this;
}

ClaimHold::~ClaimHold() {
    end();
}

void ClaimHold::link() {
    previous_ = nullptr;
    next_ = holders_->first;
    if (next_ != nullptr)
        next_->previous_ = this;
    holders_->first = this;
}

void ClaimHold::unlink() {
    (previous_ != nullptr ? previous_->next_ : holders_->first) = next_;
    if (next_ != nullptr)
        next_->previous_ = previous_;
}

void ClaimHold::end() {
    if (holders_ == nullptr)
        return;
    std::lock_guard lock(holders_->budget->mutex_);
    unlink();
    holders_ = nullptr;
}

MemoryClaim::MemoryClaim(MemoryClaim &&other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_),
      holders_(std::exchange(other.holders_, std::nullopt)), own_(std::move(other.own_)) {}

MemoryClaim &MemoryClaim::operator=(MemoryClaim &&other) noexcept {
    if (this != &other) {
        if (budget_ != nullptr)
            budget_->release(*this);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
        holders_ = std::exchange(other.holders_, std::nullopt);
        own_ = std::move(other.own_);
    }
    return *this;
}

MemoryClaim::~MemoryClaim() {
    if (budget_ != nullptr)
        budget_->release(*this);
}

ClaimHolders &MemoryClaim::holders() {
    if (!holders_)
        holders_ = budget_->held_.insert(budget_->held_.end(), ClaimHolders{budget_, bytes_});
    return **holders_;
}

void MemoryClaim::heldBy(StallWatch &watch) {
    own_.end();
    std::lock_guard lock(budget_->mutex_);
    own_.holders_ = &holders();
    own_.watch_ = &watch;
    own_.link();
}

ClaimHold MemoryClaim::sharedBy(StallWatch &watch) {
    std::lock_guard lock(budget_->mutex_);
    return ClaimHold(&holders(), &watch);
}

void MemoryClaim::recount(std::size_t bytes) {
    std::lock_guard lock(budget_->mutex_);
    budget_->inUse_ = budget_->inUse_ - bytes_ + bytes;
    budget_->large_ = budget_->large_ - largeCount(bytes_) + largeCount(bytes);
    if (holders_)
        (*holders_)->bytes = bytes;
    bytes_ = bytes;
    budget_->closeStalledFor(0);
}

std::size_t MemoryBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

MemoryClaim MemoryBudget::count(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    closeStalledFor(bytes);
    return add(bytes);
}

std::optional<MemoryClaim> MemoryBudget::tryTake(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    closeStalledFor(bytes);
    if (largeCount(bytes) && large_ > 0 && inUse_ + bytes > limit_)
        return std::nullopt;
    return add(bytes);
}

MemoryClaim MemoryBudget::add(std::size_t bytes) {
    inUse_ += bytes;
    large_ += largeCount(bytes);
    return MemoryClaim(this, bytes);
}

void MemoryBudget::release(MemoryClaim &claim) {
    claim.own_.end();
    std::lock_guard lock(mutex_);
    inUse_ -= claim.bytes_;
    large_ -= largeCount(claim.bytes_);
    if (claim.holders_)
        held_.erase(*claim.holders_);
}

// How long a claim's holders have stalled: as long as the least stalled of those not yet being closed, as
// its bytes go only once all have let go; 0 when one of them takes bytes, or none is left but those being
// closed.
std::uint64_t MemoryBudget::stalledTicks(const ClaimHolders &claim) {
    std::uint64_t least = 0;
    for (const ClaimHold *hold = claim.first; hold != nullptr; hold = hold->next_) {
        if (hold->watch_->closing())
            continue;
        std::uint64_t ticks = hold->watch_->stalledTicks();
        if (ticks == 0)
            return 0;
        least = least == 0 ? ticks : std::min(least, ticks);
    }
    return least;
}

// Whether every holder of the claim is being closed already, so that its bytes will soon go.
bool MemoryBudget::allClosing(const ClaimHolders &claim) {
    for (const ClaimHold *hold = claim.first; hold != nullptr; hold = hold->next_)
        if (!hold->watch_->closing())
            return false;
    return claim.first != nullptr;
}

// Closes the holders of claims whose peers have all stalled, the longest stalled first, until `bytes` more
// fit once those being closed have ended. Looked through at most once per interval, however many wait: the
// ticks that tell a stall are coarser still.
void MemoryBudget::closeStalledFor(std::size_t bytes) {
    static constexpr auto interval = std::chrono::milliseconds(10);
    auto now = std::chrono::steady_clock::now();
    if (inUse_ + bytes <= limit_ || now - lastLook_ < interval)
        return;
    lastLook_ = now;
    std::size_t closing = 0;
    std::vector<std::pair<std::uint64_t, ClaimHolders *>> stalled;
    for (ClaimHolders &claim : held_)
        if (allClosing(claim))
            closing += claim.bytes;
        else if (std::uint64_t ticks = stalledTicks(claim); ticks != 0)
            stalled.emplace_back(ticks, &claim);
    std::sort(stalled.begin(), stalled.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto [ticks, claim] : stalled) {
        if (inUse_ - closing + bytes <= limit_)
            break;
        closing += claim->bytes;
        for (ClaimHold *hold = claim->first; hold != nullptr; hold = hold->next_)
            if (!hold->watch_->closing())
                hold->watch_->closeIfStalled();
    }
}

MemoryBudget &processBudget() {
    static MemoryBudget budget(limits::memoryBudgetBytes());
    return budget;
}

boost::asio::awaitable<std::optional<MemoryClaim>> claimMemory(MemoryBudget *budget, std::size_t bytes) {
    // Polled: room comes back as other work ends, on other threads. Each miss waits half as long again, up
    // to a tenth of a second, so that thousands of waiters don't keep the threads that serve others busy.
    static constexpr auto first = std::chrono::milliseconds(10), longest = std::chrono::milliseconds(100);
    auto deadline = std::chrono::steady_clock::now() + limits::budgetWait;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    std::chrono::steady_clock::duration interval = first;
    while (true) {
        if (std::optional<MemoryClaim> claim = budget->tryTake(bytes))
            co_return claim;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            co_return std::nullopt;
        timer.expires_at(std::min(now + interval, deadline));
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        interval = std::min<std::chrono::steady_clock::duration>(interval * 3 / 2, longest);
    }
}

} // namespace http
