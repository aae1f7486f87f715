#include "http/descriptor_budget.hpp"

#include "files/reserve.hpp"

namespace http {

DescriptorBudget::DescriptorBudget() : limit_(files::openFileLimit()), others_(files::openDescriptors()) {}

bool DescriptorBudget::roomForConnection() {
    // The count kept is cheap but may fall short: Asio opens descriptors of its own as threads take their
    // first connection, and live sessions open watches. Far from the limit that doesn't matter; near it, the
    // descriptors are counted again, but not on every accept, since a listing of them costs as much as
    // there are and a client that opens connections could make every accept pay for one.
    const std::size_t reserve = files::descriptorReserve(limit_);
    const std::size_t connections = connections_.load(std::memory_order_relaxed);
    if (others_ + connections + 1 + 4 * reserve <= limit_)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - counted_ >= recountInterval) {
        const std::size_t open = files::openDescriptors();
        others_ = open > connections ? open - connections : 0;
        counted_ = now;
    }
    return others_ + connections + 1 + reserve <= limit_;
}

} // namespace http
