/*
 * Looks for the blank line that ends an answer's head, then takes the status and the one
 * Content-Length from the lines before it. Nothing is kept between calls: the caller passes all
 * the bytes from the start of the answer each time, and an incomplete head is searched again from
 * its beginning.
 */
#include "response_head.hpp"

#include <charconv>

namespace {

// Folds ASCII letters only, so the result doesn't depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The whole text must be digits in range: "12a", "+5", an empty string and an overflowing number
// all fail.
template <typename Number> bool parseNumber(std::string_view s, Number &value) {
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc{} && end == s.data() + s.size() && !s.empty();
}

} // namespace

std::optional<ResponseHead> parseResponseHead(std::string_view bytes, bool &malformed) {
    malformed = false;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    ResponseHead head;
    head.headBytes = end + 4;
    // Keeps the last line's own CRLF, so each find in the loop below succeeds. For "HTTP/1.1 200
    // OK\r\nA: b\r\n\r\n", end is 21, lines holds 23 bytes and headBytes is 25.
    std::string_view lines = bytes.substr(0, end + 2);
    const std::size_t firstEnd = lines.find("\r\n");
    const std::string_view statusLine = lines.substr(0, firstEnd);
    lines.remove_prefix(firstEnd + 2);
    // "HTTP/1.1 200 OK": the code is the three digits after the first space.
    if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ' ||
        !parseNumber(statusLine.substr(9, 3), head.status)) {
        malformed = true;
        return std::nullopt;
    }
    bool haveLength = false;
    while (!lines.empty()) {
        const std::size_t lineEnd = lines.find("\r\n");
        const std::string_view line = lines.substr(0, lineEnd);
        lines.remove_prefix(lineEnd + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !equalsIgnoringCase(line.substr(0, colon), "content-length"))
            continue;
        // A second Content-Length is refused even if it repeats the same value.
        if (haveLength || !parseNumber(trimmed(line.substr(colon + 1)), head.contentLength)) {
            malformed = true;
            return std::nullopt;
        }
        haveLength = true;
    }
    // A chunked answer without a Content-Length ends here too.
    if (!haveLength) {
        malformed = true;
        return std::nullopt;
    }
    return head;
}
