#include "markdown/escape.hpp"

#include "markdown/byte_scan.hpp"
#include "markdown/chars.hpp"

#include <array>

namespace markdown {
namespace {

using namespace std::string_view_literals;

constexpr std::array<bool, 256> escapedBytes = [] {
    std::array<bool, 256> t{};
    t['&'] = t['<'] = t['>'] = t['"'] = true;
    return t;
}();

#if defined(__SSE2__)
// Marks the bytes of `v` that escapedBytes holds.
__m128i escapedIn(__m128i v) {
    return scan::equalsAny<'&', '<', '>', '"'>(v);
}
#else
int escapedIn(int) {
    return 0;
}
#endif

// Bytes an attribute value doesn't write as they are: the escaped ones, and a backslash that may escape.
constexpr std::array<bool, 256> attributeBytes = [] {
    std::array<bool, 256> t = escapedBytes;
    t['\\'] = true;
    return t;
}();
constexpr std::array<bool, 256> altTextBytes = [] {
    std::array<bool, 256> t = attributeBytes;
    t['\n'] = true;
    return t;
}();

#if defined(__SSE2__)
// Marks the bytes of `v` that attributeBytes holds, or altTextBytes with `LineEndsAsSpaces`.
template <bool LineEndsAsSpaces> __m128i attributeIn(__m128i v) {
    __m128i hits = _mm_or_si128(escapedIn(v), scan::equalsAny<'\\'>(v));
    return LineEndsAsSpaces ? _mm_or_si128(hits, scan::equalsAny<'\n'>(v)) : hits;
}
#else
template <bool LineEndsAsSpaces> int attributeIn(int) {
    return 0;
}
#endif

// Bytes kept as they are in a link target; everything else is percent-encoded.
constexpr std::array<bool, 256> urlSafeBytes = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = t[c - 32] = true;
    for (char c : std::string_view("-_.+!*'(),%#@?=;:/$~&[]"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();

// Where a run of bytes kept as they are in a link target ends: at a byte to encode, and at "&", which may
// begin an entity.
constexpr std::array<bool, 256> targetStopBytes = [] {
    std::array<bool, 256> t{};
    for (size_t c = 0; c < t.size(); ++c)
        t[c] = !urlSafeBytes[c] || c == '&';
    return t;
}();

#if defined(__SSE2__)
// Marks the bytes of `v` that targetStopBytes holds: controls, space and bytes from 0x7F on, and the
// printable ones a target encodes.
__m128i targetStopIn(__m128i v) {
    __m128i belowPrintable = _mm_cmplt_epi8(v, _mm_set1_epi8('!')); // bytes from 0x80 on are negative
    return _mm_or_si128(_mm_or_si128(belowPrintable, scan::equalsAny<'\x7F', '"', '<', '>', '\\'>(v)),
                        scan::equalsAny<'^', '`', '{', '|', '}', '&'>(v));
}
#else
int targetStopIn(int) {
    return 0;
}
#endif

void writeEscapedByte(std::string &out, char c) {
    switch (c) {
    case '&':
        out += "&amp;"sv;
        break;
    case '<':
        out += "&lt;"sv;
        break;
    case '>':
        out += "&gt;"sv;
        break;
    case '"':
        out += "&quot;"sv;
        break;
    default:
        out += c;
    }
}

void writeTarget(std::string &out, std::string_view s, bool resolveEscapes) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    size_t i = 0;
    while (i < s.size()) {
        // Runs of bytes kept as they are go out in one piece; "&" and "\\" are looked at alone.
        size_t run = scan::skipOrdinary(s.data(), i, s.size(), targetStopBytes, targetStopIn);
        out.append(s.data() + i, run - i);
        if (run == s.size())
            return;
        i = run;
        char c = s[i];
        if (resolveEscapes && c == '\\' && i + 1 < s.size() && chars::isPunct(s[i + 1]))
            c = s[++i];
        else if (size_t n = c == '&' ? entityLength(s.substr(i)) : 0) {
            out.append(s.data() + i, n);
            i += n;
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        if (c == '&')
            out += "&amp;"sv;
        else if (urlSafeBytes[byte])
            out += c;
        else {
            out += '%';
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 15];
        }
        ++i;
    }
}

// An attribute value; with `LineEndsAsSpaces`, the text of an image's description, whose line ends are
// spaces in its alt attribute.
template <bool LineEndsAsSpaces> void writeAttributeText(std::string &out, std::string_view s) {
    const std::array<bool, 256> &special = LineEndsAsSpaces ? altTextBytes : attributeBytes;
    size_t plain = 0; // bytes from here to `i` are written as they are, in one piece
    for (size_t i = 0;
         (i = scan::skipOrdinary(s.data(), i, s.size(), special, attributeIn<LineEndsAsSpaces>)) < s.size();
         ++i) {
        char c = s[i];
        out.append(s.data() + plain, i - plain);
        if (LineEndsAsSpaces && c == '\n') {
            out += ' ';
        } else if (c == '\\' && i + 1 < s.size() && chars::isPunct(s[i + 1])) {
            writeEscapedByte(out, s[++i]);
        } else if (size_t n = c == '&' ? entityLength(s.substr(i)) : 0) {
            out.append(s.data() + i, n);
            i += n - 1;
        } else {
            writeEscapedByte(out, c);
        }
        plain = i + 1;
    }
    out.append(s.data() + plain, s.size() - plain);
}

} // namespace

size_t entityLength(std::string_view s) {
    if (s.size() < 3 || s[0] != '&')
        return 0;
    size_t i = 1;
    if (s[1] == '#') {
        i = 2;
        bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
        if (hex)
            ++i;
        size_t digitsStart = i;
        while (i < s.size() && i - digitsStart < 8 &&
               (hex ? (chars::isDigit(s[i]) || (chars::toLower(s[i]) >= 'a' && chars::toLower(s[i]) <= 'f'))
                    : chars::isDigit(s[i])))
            ++i;
        size_t digits = i - digitsStart;
        if (digits == 0 || (!hex && digits > 7) || (hex && digits > 6))
            return 0;
    } else {
        while (i < s.size() && i <= 32 && chars::isAlnum(s[i]))
            ++i;
        if (i == 1 || !chars::isAlpha(s[1]))
            return 0;
    }
    return i < s.size() && s[i] == ';' ? i + 1 : 0;
}

void writeEscaped(std::string &out, std::string_view s) {
    size_t start = 0;
    for (size_t i = 0; (i = scan::skipOrdinary(s.data(), i, s.size(), escapedBytes, escapedIn)) < s.size();
         ++i) {
        out.append(s.data() + start, i - start);
        writeEscapedByte(out, s[i]);
        start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
}

void writeAttribute(std::string &out, std::string_view s) {
    writeAttributeText<false>(out, s);
}

void writeAltText(std::string &out, std::string_view s) {
    writeAttributeText<true>(out, s);
}

void writeUrl(std::string &out, std::string_view s) {
    writeTarget(out, s, true);
}

bool urlWrittenAsIs(std::string_view s) {
    return scan::skipOrdinary(s.data(), 0, s.size(), targetStopBytes, targetStopIn) == s.size();
}

bool attributeWrittenAsIs(std::string_view s) {
    return scan::skipOrdinary(s.data(), 0, s.size(), attributeBytes, attributeIn<false>) == s.size();
}

void writeUrlAsWritten(std::string &out, std::string_view s) {
    writeTarget(out, s, false);
}

} // namespace markdown
