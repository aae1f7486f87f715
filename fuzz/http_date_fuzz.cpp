// HTTP-dates from conditional headers: whatever parses formats to an IMF-fixdate that parses back to the
// same time, an IMF-fixdate reads back as it was written (its day name aside, which isn't checked, and a
// leap second, which becomes the next one), and any time of years 0 to 9999 survives the round trip.
#include "http/http_date.hpp"
#include "support.hpp"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

using fuzz::require;

void checkRoundTrip(std::time_t t) {
    const std::string text = http::formatHttpDate(t);
    boost::system::result<std::time_t> back = http::parseHttpDate(text);
    require(text.size() == 29 && back && *back == t);
}

bool looksImfFixdate(std::string_view text) {
    return text.size() == 29 && text.substr(3, 2) == ", " && text.ends_with(" GMT");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (boost::system::result<std::time_t> parsed = http::parseHttpDate(text)) {
        checkRoundTrip(*parsed);
        if (looksImfFixdate(text) && text.substr(23, 2) != "60")
            require(http::formatHttpDate(*parsed).substr(3) == text.substr(3));
    }

    // The input's first bytes as a time, folded into the years a four-digit year can write.
    constexpr std::int64_t firstSecond = -62167219200;        // 0000-01-01T00:00:00Z
    constexpr std::int64_t span = 253402300800 - firstSecond; // up to 9999-12-31T23:59:59Z
    std::uint64_t bits = 0;
    std::memcpy(&bits, data, std::min(size, sizeof bits));
    checkRoundTrip(static_cast<std::time_t>(firstSecond + static_cast<std::int64_t>(bits % span)));
    return 0;
}
