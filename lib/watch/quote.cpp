#include "watch/event.hpp"
#include "watch/printable.hpp"

#include <cstdint>

namespace watch {
namespace {

// One decoded UTF-8 sequence; length 0 when the first byte starts no valid sequence.
struct Decoded {
    char32_t c;
    std::size_t length;
};

bool inRange(std::string_view s, std::size_t i, unsigned lo, unsigned hi) {
    if (i >= s.size())
        return false;
    const auto b = static_cast<unsigned char>(s[i]);
    return b >= lo && b <= hi;
}

// Strict decoding: no overlong forms, no surrogates, nothing beyond U+10FFFF.
Decoded decode(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return {b0, 1};
    std::size_t length = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        lo = b0 == 0xe0 ? 0xa0 : 0x80;
        hi = b0 == 0xed ? 0x9f : 0xbf;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        lo = b0 == 0xf0 ? 0x90 : 0x80;
        hi = b0 == 0xf4 ? 0x8f : 0xbf;
    } else {
        return {0, 0};
    }
    if (!inRange(s, 1, lo, hi))
        return {0, 0};
    char32_t c = b0 & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i > 1 && !inRange(s, i, 0x80, 0xbf))
            return {0, 0};
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
    }
    return {c, length};
}

void appendHex(std::string &out, char prefix, std::uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xf];
}

void appendEscaped(std::string &out, char32_t c) {
    if (c >= '\a' && c <= '\r') {
        out += '\\';
        out += "abtnvfr"[c - '\a'];
        return;
    }
    if (c < 0x20 || c == 0x7f)
        appendHex(out, 'x', c, 2);
    else if (c < 0x10000)
        appendHex(out, 'u', c, 4);
    else
        appendHex(out, 'U', c, 8);
}

} // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    while (!s.empty()) {
        const Decoded d = decode(s);
        if (d.length == 0) {
            appendHex(out, 'x', static_cast<unsigned char>(s[0]), 2);
            s.remove_prefix(1);
            continue;
        }
        if (d.c == '"' || d.c == '\\')
            out += '\\';
        if (isPrintable(d.c))
            out.append(s.substr(0, d.length));
        else
            appendEscaped(out, d.c);
        s.remove_prefix(d.length);
    }
    return out + '"';
}

} // namespace watch
