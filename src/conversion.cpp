#include "conversion.hpp"

#include "offload.hpp"
#include "utils.hpp"

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace {

// A note this small converts in well under a millisecond, less than the trip to the pool and back costs.
constexpr off_t inlineLimitBytes = 256 * 1024;

// Quick when nothing will be read (a failed open, anything but a regular file, a note over the limit) or
// when the note is small. A size of 0 says nothing: /proc's files report it and hold content.
bool convertsQuickly(const http::OpenFile &file) {
    if (file.error != 0 || !S_ISREG(file.info.st_mode))
        return true;
    off_t size = file.info.st_size;
    return (size > 0 && size <= inlineLimitBytes) || static_cast<std::size_t>(size) > noteLimitBytes;
}

} // namespace

std::size_t conversionCost(const http::OpenFile &file) {
    if (file.error != 0 || !S_ISREG(file.info.st_mode) || file.info.st_size <= 0)
        return 0;
    return 8 * std::min(static_cast<std::size_t>(file.info.st_size), noteLimitBytes);
}

boost::asio::awaitable<std::string> runConversion(std::string path, http::OpenFile file,
                                                  std::function<std::string(std::string)> finish) {
    bool quick = convertsQuickly(file);
    // Shared, since the work must be copyable and the descriptor is not.
    auto opened = std::make_shared<http::OpenFile>(std::move(file));
    std::function<std::string()> work = [path = std::move(path), opened, finish = std::move(finish)] {
        return finish(fileToHTML(path, *opened));
    };
    if (quick)
        co_return work();
    co_return co_await offload(std::move(work));
}
