/*
 * Turns times into HTTP-date text and back. Parsing tries three fixed layouts in turn, each with a
 * new Scanner over the whole text, so a failed attempt leaves nothing behind for the next. A
 * Scanner remembers a mismatch, which lets each layout run straight through and ask done() once at
 * the end. The layouts check little but shape; parseHttpDate has plausible check the ranges before
 * timegm computes the seconds.
 */
#include "http/http_date.hpp"

#include "http/error.hpp"

#include <array>
#include <cstdio>
#include <optional>

namespace http {
namespace {

// Order matters: formatHttpDate indexes this table by tm_wday, where Sunday is 0, and the months
// by tm_mon, where January is 0.
constexpr std::array<std::string_view, 7> shortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text that consumes expected pieces; any mismatch leaves it failed.
class Scanner {
public:
    explicit Scanner(std::string_view text) : rest_(text) {}

    bool ok() const { return ok_; }
    bool done() const { return ok_ && rest_.empty(); }

    void literal(std::string_view s) {
        if (ok_ && rest_.starts_with(s))
            rest_.remove_prefix(s.size());
        else
            ok_ = false;
    }

    // Exactly `width` digits; with `padded`, a leading space may stand for a zero (asctime's day).
    int number(std::size_t width, bool padded = false) {
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Past the end of the text, or after an earlier mismatch, this reads as a zero byte,
            // which is no digit and so fails.
            char c = ok_ && i < rest_.size() ? rest_[i] : '\0';
            if (c >= '0' && c <= '9')
                value = value * 10 + (c - '0');
            else if (!(padded && i == 0 && c == ' '))
                ok_ = false;
        }
        // Still ok means that `width` characters were there, so the removal stays within the text.
        if (ok_)
            rest_.remove_prefix(width);
        return value;
    }

    // The index of the name the text starts with.
    template <std::size_t N> int name(const std::array<std::string_view, N> &names) {
        // The first match will do, since no name in a table begins another.
        for (std::size_t i = 0; ok_ && i < N; ++i)
            if (rest_.starts_with(names[i])) {
                rest_.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        ok_ = false;
        return 0;
    }

    // "HH:MM:SS"
    void timeOfDay(std::tm &tm) {
        tm.tm_hour = number(2);
        literal(":");
        tm.tm_min = number(2);
        literal(":");
        tm.tm_sec = number(2);
    }

private:
    std::string_view rest_;
    bool ok_ = true;
};

// A two-digit year more than 50 years ahead is the most recent past year with those digits.
int fullYear(int twoDigits) {
    std::time_t now = std::time(nullptr);
    std::tm today{};
    gmtime_r(&now, &today);
    int currentYear = today.tm_year + 1900;
    // In 2025, "94" first gives 2094, which is beyond 2075 and becomes 1994; "70" gives 2070 and
    // stays.
    int year = currentYear - currentYear % 100 + twoDigits;
    return year > currentYear + 50 ? year - 100 : year;
}

std::optional<std::tm> parseImfFixdate(std::string_view text) {
    std::tm tm{};
    Scanner s(text);
    // The weekday must be a known name, but its index is dropped.
    s.name(shortDays);
    s.literal(", ");
    tm.tm_mday = s.number(2);
    s.literal(" ");
    tm.tm_mon = s.name(months);
    s.literal(" ");
    tm.tm_year = s.number(4) - 1900;
    s.literal(" ");
    s.timeOfDay(tm);
    s.literal(" GMT");
    return s.done() ? std::optional(tm) : std::nullopt;
}

std::optional<std::tm> parseRfc850(std::string_view text) {
    std::tm tm{};
    Scanner s(text);
    s.name(longDays);
    s.literal(", ");
    tm.tm_mday = s.number(2);
    s.literal("-");
    tm.tm_mon = s.name(months);
    s.literal("-");
    tm.tm_year = fullYear(s.number(2)) - 1900;
    s.literal(" ");
    s.timeOfDay(tm);
    s.literal(" GMT");
    return s.done() ? std::optional(tm) : std::nullopt;
}

std::optional<std::tm> parseAsctime(std::string_view text) {
    std::tm tm{};
    Scanner s(text);
    s.name(shortDays);
    s.literal(" ");
    tm.tm_mon = s.name(months);
    s.literal(" ");
    // " 6" gives 6: the space adds nothing to the value but counts towards the width.
    tm.tm_mday = s.number(2, true);
    s.literal(" ");
    s.timeOfDay(tm);
    s.literal(" ");
    tm.tm_year = s.number(4) - 1900;
    return s.done() ? std::optional(tm) : std::nullopt;
}

int daysInMonth(int month, int year) {
    constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` counts from 0, so 1 is February; 2000 is a leap year, 1900 isn't.
    return month == 1 && leap ? 29 : days[month];
}

// A day the month has (timegm would quietly carry 30 February into March) and a time of day.
bool plausible(const std::tm &tm) {
    // Only the day needs a lower bound, as number() never gives a negative value. Second 60 allows
    // for a leap second.
    return tm.tm_mday >= 1 && tm.tm_mday <= daysInMonth(tm.tm_mon, tm.tm_year + 1900) && tm.tm_hour <= 23 &&
           tm.tm_min <= 59 && tm.tm_sec <= 60;
}

} // namespace

std::string formatHttpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", shortDays[tm.tm_wday].data(),
                  tm.tm_mday, months[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

boost::system::result<std::time_t> parseHttpDate(std::string_view text) {
    std::optional<std::tm> tm = parseImfFixdate(text);
    if (!tm)
        tm = parseRfc850(text);
    if (!tm)
        tm = parseAsctime(text);
    if (!tm || !plausible(*tm))
        return Errc::notHttpDate;
    // Reads the fields as UTC; mktime would apply the local time zone.
    return timegm(&*tm);
}

} // namespace http
