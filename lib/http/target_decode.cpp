/*
 * Splits a raw request target into a decoded path and an untouched query. Any scheme and authority
 * are dropped first, then the rest is cut at the first "?". The path is decoded last, so "%3F"
 * stays in it instead of starting a query.
 */
#include "http/target_decode.hpp"

#include "http/error.hpp"

#include "console/hex.hpp"

namespace http {
namespace {

bool isSchemeChar(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// What follows "scheme://authority" in an absolute-form target, or nullopt when it is not one.
std::optional<std::string_view> afterAuthority(std::string_view target) {
    size_t sep = target.find("://");
    if (sep == 0 || sep == std::string_view::npos)
        return std::nullopt;
    for (size_t i = 0; i < sep; ++i)
        if (!isSchemeChar(target[i], i == 0))
            return std::nullopt;
    std::string_view rest = target.substr(sep + 3);
    size_t end = rest.find_first_of("/?");
    return end == std::string_view::npos ? std::string_view() : rest.substr(end);
}

} // namespace

boost::system::result<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A missing digit counts as a bad one, so nothing past the end is read.
        int high = i + 1 < text.size() ? console::hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? console::hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return Errc::escapeMalformed;
        // The output isn't decoded again: "%2541" gives "%41".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

boost::system::result<Target> decodeTarget(std::string_view target) {
    std::string_view rest = target;
    if (!rest.starts_with('/')) {
        std::optional<std::string_view> after = afterAuthority(target);
        if (!after)
            return Errc::targetForm;
        rest = *after;
    }
    size_t mark = rest.find('?');
    boost::system::result<std::string> path = percentDecode(rest.substr(0, mark));
    if (!path)
        return path.error();
    Target t;
    t.path = path->empty() ? "/" : std::move(*path);
    // "/a?" has an empty query, "/a" has none.
    if (mark != std::string_view::npos)
        t.query = std::string(rest.substr(mark + 1));
    return t;
}

} // namespace http
