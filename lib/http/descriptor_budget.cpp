#include "http/descriptor_budget.hpp"

#include "files/reserve.hpp"

namespace http {

DescriptorBudget::DescriptorBudget() : limit_(files::openFileLimit()), others_(files::openDescriptors()) {}

bool DescriptorBudget::roomForConnection() {
    // The count kept is cheap but may fall short: Asio opens descriptors of its own as threads take their
    // first connection. Far from the limit that doesn't matter; near it, the descriptors are counted.
    const std::size_t reserve = files::descriptorReserve(limit_);
    const std::size_t connections = connections_.load(std::memory_order_relaxed);
    if (others_ + connections + 1 + 4 * reserve <= limit_)
        return true;
    const std::size_t open = files::openDescriptors();
    others_ = open > connections ? open - connections : 0;
    return open + 1 + reserve <= limit_;
}

} // namespace http
