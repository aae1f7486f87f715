/*
 * Turns a Range header into byte ranges checked against a file's size, and sums and formats such
 * ranges for the answer. parseRange splits off the unit and passes the non-empty list elements to
 * parseElement, which tells a broken element from a sound one that misses the file. The first kind
 * spoils the whole header, the second is merely left out.
 */
#include "http/range.hpp"

#include "http/ascii_case.hpp"
#include "http/field_text.hpp"

#include <limits>
#include <optional>

namespace http {
namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// A run of decimal digits, saturating instead of overflowing; nullopt when empty or not all digits.
std::optional<std::uint64_t> parseDigits(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Dividing first keeps the test itself from overflowing, and a saturated value stays
        // saturated, since it exceeds the bound whatever digit follows.
        value = value > (saturated - digit) / 10 ? saturated : value * 10 + digit;
    }
    return value;
}

struct RangeElement {
    bool valid = false;
    std::optional<ByteRange> range; // absent when the element doesn't overlap the file
};

RangeElement parseElement(std::string_view element, std::uint64_t size) {
    std::size_t dash = element.find('-');
    if (dash == std::string_view::npos)
        return {};
    std::string_view firstText = trimOws(element.substr(0, dash));
    std::string_view lastText = trimOws(element.substr(dash + 1));
    if (firstText.empty()) {
        auto suffix = parseDigits(lastText);
        if (!suffix)
            return {};
        if (*suffix == 0 || size == 0)
            return {true, std::nullopt};
        // "-500" on a 200-byte file gives start 0 and length 200.
        std::uint64_t length = std::min(*suffix, size);
        return {true, ByteRange{size - length, length}};
    }
    auto first = parseDigits(firstText);
    std::optional<std::uint64_t> last = lastText.empty() ? saturated : parseDigits(lastText);
    if (!first || !last || *last < *first)
        return {};
    // An empty file always returns here at the latest, so size - 1 can't wrap.
    if (*first >= size)
        return {true, std::nullopt};
    std::uint64_t end = std::min(*last, size - 1);
    // Both ends count: "0-499" on 200 bytes ends at 199 and has length 200.
    return {true, ByteRange{*first, end - *first + 1}};
}

} // namespace

RangeSet parseRange(std::string_view header, std::uint64_t size) {
    std::size_t equals = header.find('=');
    if (equals == std::string_view::npos)
        return {};
    std::string_view unit = trimOws(header.substr(0, equals));
    if (unit.empty())
        return {};
    if (!equalsIgnoringCase(unit, "bytes"))
        return {RangeStatus::ignored, {}};

    RangeSet result{RangeStatus::unsatisfiable, {}};
    bool anyElement = false;
    bool invalid = anyListElement(header.substr(equals + 1), [&](std::string_view element) {
        // Empty list elements are allowed and mean nothing.
        if (element.empty())
            return false;
        RangeElement parsed = parseElement(element, size);
        anyElement = true;
        if (parsed.range)
            result.ranges.push_back(*parsed.range);
        return !parsed.valid;
    });
    // A list without a single non-empty element, as in "bytes=,", is malformed too.
    if (invalid || !anyElement)
        return {};
    if (!result.ranges.empty())
        result.status = RangeStatus::satisfiable;
    return result;
}

// The sum never passes size, so the subtraction can't wrap: with size 100, two lengths of 60 fail
// at the second, as 60 > 40.
bool exceedsSize(const std::vector<ByteRange> &ranges, std::uint64_t size) {
    std::uint64_t sum = 0;
    for (const ByteRange &r : ranges) {
        // Each length is at most size, so this neither overflows nor misses an excess.
        if (r.length > size - sum)
            return true;
        sum += r.length;
    }
    return false;
}

// The length must be at least 1, as it is in parseRange's results, or the last position would fall
// before the first.
std::string contentRange(ByteRange range, std::uint64_t size) {
    return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) +
           "/" + std::to_string(size);
}

} // namespace http
