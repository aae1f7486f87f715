#include "http/descriptor_budget.hpp"

#include <algorithm>
#include <filesystem>
#include <sys/resource.h>

namespace http {
namespace {

std::size_t openFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX / 2;
    return limit.rlim_cur;
}

// The descriptors open in this process, less the one the count itself uses.
std::size_t openDescriptors() {
    std::error_code ec;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count > 0 ? count - 1 : 0;
}

} // namespace

DescriptorBudget::DescriptorBudget() : limit_(openFileLimit()), others_(openDescriptors()) {}

bool DescriptorBudget::roomForConnection() {
    // The count kept is cheap but may fall short: Asio opens descriptors of its own as threads take their
    // first connection. Far from the limit that doesn't matter; near it, the descriptors are counted.
    const std::size_t reserve = reserveFor(limit_);
    const std::size_t connections = connections_.load(std::memory_order_relaxed);
    if (others_ + connections + 1 + 4 * reserve <= limit_)
        return true;
    const std::size_t open = openDescriptors();
    others_ = open > connections ? open - connections : 0;
    return open + 1 + reserve <= limit_;
}

std::size_t DescriptorBudget::reserveFor(std::size_t limit) {
    return std::min<std::size_t>(64, limit / 8);
}

} // namespace http
