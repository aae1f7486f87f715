// The Range request header: parsing a "bytes=" range set against a file's size, and the Content-Range text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange &) const = default;
};

enum class RangeStatus {
    satisfiable,   // `ranges` holds the satisfiable ranges, in the order asked
    ignored,       // a range unit other than bytes: the header doesn't apply
    malformed,     // not a valid range set
    unsatisfiable, // valid, but no range overlaps the file
};

struct RangeSet {
    RangeStatus status = RangeStatus::malformed;
    std::vector<ByteRange> ranges;
};

// Parses a Range header value for a file of `size` bytes. Ranges reaching past the end are cut at the end;
// numbers too large to represent count as "past the end".
RangeSet parseRange(std::string_view header, std::uint64_t size);

// True when the ranges together ask for more bytes than the file has (overlapping or repeated ranges).
bool exceedsSize(const std::vector<ByteRange> &ranges, std::uint64_t size);

// "bytes FIRST-LAST/SIZE"
std::string contentRange(ByteRange range, std::uint64_t size);

} // namespace http
