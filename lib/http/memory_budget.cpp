#include "http/memory_budget.hpp"

#include "http/limits.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <utility>

namespace http {

MemoryClaim::MemoryClaim(MemoryClaim &&other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
    other.budget_ = nullptr;
}

MemoryClaim &MemoryClaim::operator=(MemoryClaim &&other) noexcept {
    if (this != &other) {
        if (budget_ != nullptr)
            budget_->release(bytes_);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
    }
    return *this;
}

MemoryClaim::~MemoryClaim() {
    if (budget_ != nullptr)
        budget_->release(bytes_);
}

std::size_t MemoryBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

MemoryClaim MemoryBudget::count(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    inUse_ += bytes;
    large_ += bytes >= limits::smallWorkBytes ? 1 : 0;
    return MemoryClaim(this, bytes);
}

std::optional<MemoryClaim> MemoryBudget::tryTake(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes >= limits::smallWorkBytes && large_ > 0 && inUse_ + bytes > limit_)
        return std::nullopt;
    inUse_ += bytes;
    large_ += bytes >= limits::smallWorkBytes ? 1 : 0;
    return MemoryClaim(this, bytes);
}

void MemoryBudget::release(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    inUse_ -= bytes;
    large_ -= bytes >= limits::smallWorkBytes ? 1 : 0;
}

MemoryBudget &processBudget() {
    static MemoryBudget budget(limits::memoryBudgetBytes());
    return budget;
}

boost::asio::awaitable<std::optional<MemoryClaim>> claimMemory(MemoryBudget *budget, std::size_t bytes) {
    // Polled: room comes back as other work ends, on other threads, and a waiter may wait a while anyway.
    static constexpr auto interval = std::chrono::milliseconds(10);
    auto deadline = std::chrono::steady_clock::now() + limits::budgetWait;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
        if (std::optional<MemoryClaim> claim = budget->tryTake(bytes))
            co_return claim;
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::nullopt;
        timer.expires_after(interval);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

} // namespace http
