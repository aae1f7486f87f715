#include "conversion.hpp"

#include "offload.hpp"

#include <sys/stat.h>

namespace {

// A note this small converts in well under a millisecond, less than the trip to the pool and back costs.
constexpr off_t inlineLimitBytes = 256 * 1024;

// Only a regular file is known to read quickly: a FIFO or a device named like a note could block forever.
bool convertsQuickly(const std::string &path) {
    struct stat info {};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode) && info.st_size <= inlineLimitBytes;
}

} // namespace

boost::asio::awaitable<std::string> runConversion(const std::string &path,
                                                  std::function<std::string()> work) {
    if (convertsQuickly(path))
        co_return work();
    co_return co_await offload(std::move(work));
}
