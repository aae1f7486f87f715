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

MemoryClaim::MemoryClaim(MemoryClaim &&other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_), holder_(other.holder_) {}

MemoryClaim &MemoryClaim::operator=(MemoryClaim &&other) noexcept {
    if (this != &other) {
        if (budget_ != nullptr)
            budget_->release(*this);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
        holder_ = other.holder_;
    }
    return *this;
}

MemoryClaim::~MemoryClaim() {
    if (budget_ != nullptr)
        budget_->release(*this);
}

void MemoryClaim::heldBy(StallWatch &watch) {
    std::lock_guard lock(budget_->mutex_);
    if (holder_)
        (*holder_)->watch = &watch;
    else
        holder_ = budget_->holders_.insert(budget_->holders_.end(), BudgetHolder{&watch, bytes_});
}

void MemoryClaim::recount(std::size_t bytes) {
    std::lock_guard lock(budget_->mutex_);
    budget_->inUse_ = budget_->inUse_ - bytes_ + bytes;
    budget_->large_ = budget_->large_ - largeCount(bytes_) + largeCount(bytes);
    if (holder_)
        (*holder_)->bytes = bytes;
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
    std::lock_guard lock(mutex_);
    inUse_ -= claim.bytes_;
    large_ -= largeCount(claim.bytes_);
    if (claim.holder_)
        holders_.erase(*claim.holder_);
}

// Closes holders whose peers have stalled, the longest stalled first, until `bytes` more fit once those
// being closed have ended. Looked through at most once per interval, however many wait: the ticks that tell
// a stall are coarser still.
void MemoryBudget::closeStalledFor(std::size_t bytes) {
    static constexpr auto interval = std::chrono::milliseconds(10);
    auto now = std::chrono::steady_clock::now();
    if (inUse_ + bytes <= limit_ || now - lastLook_ < interval)
        return;
    lastLook_ = now;
    std::size_t closing = 0;
    std::vector<std::pair<std::uint64_t, BudgetHolder *>> stalled;
    for (BudgetHolder &holder : holders_)
        if (holder.watch->closing())
            closing += holder.bytes;
        else if (std::uint64_t ticks = holder.watch->stalledTicks(); ticks != 0)
            stalled.emplace_back(ticks, &holder);
    std::sort(stalled.begin(), stalled.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto [ticks, holder] : stalled) {
        if (inUse_ - closing + bytes <= limit_)
            break;
        closing += holder->bytes;
        holder->watch->closeIfStalled();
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
