// Range headers against small and huge file sizes: every range returned lies inside the file, only a
// satisfiable set returns any, and each range's Content-Range reads back as that range of that size.
#include "http/range.hpp"
#include "support.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

using fuzz::require;

// The range and size a Content-Range names; nothing when it isn't "bytes FIRST-LAST/SIZE".
std::optional<std::pair<http::ByteRange, std::uint64_t>> readContentRange(const std::string &text) {
    unsigned long long first = 0, last = 0, size = 0;
    int end = 0;
    if (std::sscanf(text.c_str(), "bytes %llu-%llu/%llu%n", &first, &last, &size, &end) != 3 ||
        static_cast<std::size_t>(end) != text.size() || last < first)
        return std::nullopt;
    return std::pair{http::ByteRange{first, last - first + 1}, std::uint64_t{size}};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the file size: small ones exercise the edges, the last the largest possible.
    const std::uint64_t sizes[] = {0, 1, 2, 10, 1000, 1u << 20, ~std::uint64_t{0} >> 1, ~std::uint64_t{0}};
    std::uint64_t fileSize = sizes[data[0] % (sizeof sizes / sizeof sizes[0])];
    std::string_view header(reinterpret_cast<const char *>(data + 1), size - 1);

    http::RangeSet set = http::parseRange(header, fileSize);
    require((set.status == http::RangeStatus::satisfiable) != set.ranges.empty());
    unsigned __int128 sum = 0;
    for (const http::ByteRange &r : set.ranges) {
        require(r.length != 0 && r.start < fileSize && r.length <= fileSize - r.start);
        sum += r.length;
        require(readContentRange(http::contentRange(r, fileSize)) == std::pair{r, fileSize});
    }
    require(http::exceedsSize(set.ranges, fileSize) == (sum > fileSize));
    return 0;
}
