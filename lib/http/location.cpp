#include "http/location.hpp"

#include "http/error.hpp"
#include "http/limits.hpp"

#include "console/hex.hpp"

#include <algorithm>

namespace http {
namespace {

void appendEscaped(std::string &out, std::string_view text, std::string_view alsoEscaped) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || alsoEscaped.find(c) != std::string_view::npos) {
            out += '%';
            console::appendHexByte(out, byte);
        } else {
            out += c;
        }
    }
}

} // namespace

boost::system::result<std::string> redirectLocation(std::string_view path,
                                                    const std::optional<std::string> &query) {
    std::string out;
    // In a relative reference a ":" before the first "/" would be read as ending a scheme ("https:host/").
    if (!path.starts_with('/')) {
        std::size_t firstSegment = std::min(path.find('/'), path.size());
        appendEscaped(out, path.substr(0, firstSegment), "%?#\\:");
        path.remove_prefix(firstSegment);
    }
    appendEscaped(out, path, "%?#\\");
    if (query) {
        out += '?';
        // The query is still encoded as sent, so its "%" escapes stay as they are.
        appendEscaped(out, *query, "#");
    }
    if (out.size() > limits::locationBytes)
        return Errc::locationTooLong;
    return out;
}

} // namespace http
