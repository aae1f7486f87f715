/*
 * Decodes one sequence: the first byte fixes the length and the range allowed for the second byte,
 * and that range turns away overlong forms, surrogates and values past U+10FFFF.
 */
#include "console/utf8.hpp"

namespace console {
namespace {

bool inRange(std::string_view s, std::size_t i, unsigned lo, unsigned hi) {
    if (i >= s.size())
        return false;
    const auto b = static_cast<unsigned char>(s[i]);
    return b >= lo && b <= hi;
}

} // namespace

Utf8Sequence decodeUtf8(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return {b0, 1};
    std::size_t length = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        // After E0, a second byte below A0 would be overlong; after ED, one above 9F would make a
        // surrogate.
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
    // Keeps the first byte's payload bits: for C3 A9 the mask is 0x1f, leaving 3, and the loop
    // makes (3 << 6) | 0x29 = 0xE9.
    char32_t c = b0 & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i > 1 && !inRange(s, i, 0x80, 0xbf))
            return {0, 0};
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
    }
    return {c, length};
}

} // namespace console
