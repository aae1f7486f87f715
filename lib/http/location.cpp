#include "http/location.hpp"

namespace http {
namespace {

void appendEscaped(std::string &out, std::string_view text, std::string_view alsoEscaped) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || alsoEscaped.find(c) != std::string_view::npos) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

} // namespace

std::string redirectLocation(std::string_view path, const std::optional<std::string> &query) {
    std::string out;
    appendEscaped(out, path, "%?#");
    if (query) {
        out += '?';
        // The query is still encoded as sent, so its "%" escapes stay as they are.
        appendEscaped(out, *query, "#");
    }
    return out;
}

} // namespace http
