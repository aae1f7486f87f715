/*
 * Asks the system for the descriptor limit and the number in use, and derives from a limit how
 * many to keep free.
 */
#include "files/reserve.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sys/resource.h>

namespace files {

std::size_t openFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX / 2;
    return limit.rlim_cur;
}

std::size_t openDescriptors() {
    std::error_code ec;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    // The iterator's own descriptor is listed too, so one is taken off; 0 if the folder can't be
    // opened.
    return count > 0 ? count - 1 : 0;
}

std::size_t descriptorReserve(std::size_t limit) {
    // A limit of 256 gives 32; from 512 up it stays 64.
    return std::min<std::size_t>(64, limit / 8);
}

} // namespace files
