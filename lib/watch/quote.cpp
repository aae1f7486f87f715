/*
 * Builds a double-quoted, escaped form of a byte string, one UTF-8 sequence at a time. Printable
 * characters keep their original bytes and the others become escapes.
 */
#include "watch/event.hpp"
#include "watch/printable.hpp"

#include "console/hex.hpp"
#include "console/utf8.hpp"

#include <cstdint>

namespace watch {
namespace {

void appendHex(std::string &out, char prefix, std::uint32_t value, int digits) {
    out += '\\';
    out += prefix;
    // Highest digit first: four digits take shifts of 12, 8, 4 and 0.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += console::hexDigit(value >> shift, console::HexLetters::lower);
}

void appendEscaped(std::string &out, char32_t c) {
    // Codes 7 to 13 are contiguous, so the offset picks the letter: a newline is 10, index 3,
    // giving n.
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
        const console::Utf8Sequence d = console::decodeUtf8(s);
        // Bytes that don't decode are escaped singly, so decoding resumes at the very next byte.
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
