// Range headers against small and huge file sizes: every range returned lies inside the file, and only a
// satisfiable set returns any.
#include "http/range.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the file size: small ones exercise the edges, the last the largest possible.
    const std::uint64_t sizes[] = {0, 1, 2, 10, 1000, 1u << 20, ~std::uint64_t{0} >> 1, ~std::uint64_t{0}};
    std::uint64_t fileSize = sizes[data[0] % (sizeof sizes / sizeof sizes[0])];
    std::string_view header(reinterpret_cast<const char *>(data + 1), size - 1);

    http::RangeSet set = http::parseRange(header, fileSize);
    if ((set.status == http::RangeStatus::satisfiable) == set.ranges.empty())
        std::abort();
    unsigned __int128 sum = 0;
    for (const http::ByteRange &r : set.ranges) {
        if (r.length == 0 || r.start >= fileSize || r.length > fileSize - r.start)
            std::abort();
        sum += r.length;
        if (http::contentRange(r, fileSize).empty())
            std::abort();
    }
    if (http::exceedsSize(set.ranges, fileSize) != (sum > fileSize))
        std::abort();
    return 0;
}
