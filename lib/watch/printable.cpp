/*
 * Tells whether a character may be shown unescaped by binary search over inclusive ranges, which
 * must stay sorted and disjoint.
 */
#include "watch/printable.hpp"

#include <algorithm>
#include <iterator>

namespace watch {
namespace {

struct Range {
    char32_t lo, hi;
};

constexpr Range printableRanges[] = {
#include "printable_ranges.inc"
};

} // namespace

bool isPrintable(char32_t c) {
    const auto *it = std::upper_bound(std::begin(printableRanges), std::end(printableRanges), c,
                                      [](char32_t v, const Range &r) { return v < r.lo; });
    // Below the first range there is no predecessor to test.
    return it != std::begin(printableRanges) && c <= std::prev(it)->hi;
}

} // namespace watch
