/*
 * Guesses a content type from the first bytes of some content, by comparing them with tables of
 * masked signatures and then with two small parsers for containers that a fixed signature can't
 * describe. The tests run in a fixed order and the first that fits decides: markup and PDF, byte
 * order marks, images, audio and video, MP4, WebM, then fonts and archives. If none fits, a scan
 * for control bytes chooses between plain text and a generic binary type. No state is kept between
 * calls, and the views returned point at string literals, so they outlive the bytes examined.
 */
#include "http/sniff.hpp"

#include "http/limits.hpp"

#include <array>
#include <cstdint>

namespace http {
namespace {

constexpr std::string_view octetStream = "application/octet-stream";

bool isWhitespace(unsigned char b) {
    return b == 0x09 || b == 0x0a || b == 0x0c || b == 0x0d || b == 0x20;
}

// Leaves out tab, line feed, form feed, carriage return and escape (0x1b), which occur in text.
// Bytes from 0x7f up don't count either, so UTF-8 text isn't taken for binary.
bool isBinaryData(unsigned char b) {
    return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

// Plain char may be signed: without the cast a byte such as 0xff would become negative in the
// masking and shifting below.
unsigned char at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// A signature: bytes that must match under a mask; letters in HTML signatures match in either case.
struct Pattern {
    std::string_view bytes;
    // Must be as long as `bytes` when given. It is applied to the input only, so `bytes` must hold
    // zero wherever the mask clears a bit, or the pattern can never match.
    std::string_view mask; // empty: every byte exact
    std::string_view type;
    bool skipWhitespace = false;
    bool tagTerminated = false; // followed by a space or ">"
};

bool matches(const Pattern &p, std::string_view head) {
    std::size_t i = 0;
    if (p.skipWhitespace)
        while (i < head.size() && isWhitespace(at(head, i)))
            ++i;
    // `i` never passes head.size(), so the subtraction can't wrap.
    if (head.size() - i < p.bytes.size())
        return false;
    for (std::size_t k = 0; k < p.bytes.size(); ++k) {
        unsigned char mask = p.mask.empty() ? 0xff : static_cast<unsigned char>(p.mask[k]);
        if ((at(head, i + k) & mask) != static_cast<unsigned char>(p.bytes[k]))
            return false;
    }
    if (!p.tagTerminated)
        return true;
    // "<BR>" doesn't match "<B", since "R" follows; nor does a head that stops right after "<B",
    // with nothing there to end the tag.
    std::size_t end = i + p.bytes.size();
    return end < head.size() && (head[end] == ' ' || head[end] == '>');
}

// An HTML tag signature: whitespace skipped, letters in either case, ended by a space or ">".
constexpr Pattern htmlTag(std::string_view upper, std::string_view mask) {
    // The mask 0xdf clears the bit that tells the cases apart: "a" (0x61) becomes "A" (0x41).
    // Characters that aren't letters need 0xff: the "1" of "<H1" (0x31) would become 0x11 and
    // never match.
    return {upper, mask, "text/html; charset=utf-8", true, true};
}

using namespace std::string_view_literals;

constexpr std::array scriptablePatterns = {
    htmlTag("<!DOCTYPE HTML", "\xff\xff\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xff\xdf\xdf\xdf\xdf"),
    htmlTag("<HTML", "\xff\xdf\xdf\xdf\xdf"),
    htmlTag("<HEAD", "\xff\xdf\xdf\xdf\xdf"),
    htmlTag("<SCRIPT", "\xff\xdf\xdf\xdf\xdf\xdf\xdf"),
    htmlTag("<IFRAME", "\xff\xdf\xdf\xdf\xdf\xdf\xdf"),
    htmlTag("<H1", "\xff\xdf\xff"),
    htmlTag("<DIV", "\xff\xdf\xdf\xdf"),
    htmlTag("<FONT", "\xff\xdf\xdf\xdf\xdf"),
    htmlTag("<TABLE", "\xff\xdf\xdf\xdf\xdf\xdf"),
    htmlTag("<A", "\xff\xdf"),
    htmlTag("<STYLE", "\xff\xdf\xdf\xdf\xdf\xdf"),
    htmlTag("<TITLE", "\xff\xdf\xdf\xdf\xdf\xdf"),
    htmlTag("<B", "\xff\xdf"),
    htmlTag("<BODY", "\xff\xdf\xdf\xdf\xdf"),
    htmlTag("<BR", "\xff\xdf\xdf"),
    htmlTag("<P", "\xff\xdf"),
    Pattern{"<!--", "", "text/html; charset=utf-8", true},
    Pattern{"<?xml", "", "text/xml; charset=utf-8", true},
    Pattern{"%PDF-", "", "application/pdf"},
};

// Byte order marks aren't whitespace to matches(), so "<html>" behind one misses the tag
// signatures and is plain text here.
constexpr std::array fixedPatterns = {
    Pattern{"%!PS-Adobe-", "", "application/postscript"},
    Pattern{"\xfe\xff", "\xff\xff", "text/plain; charset=utf-16be"},
    Pattern{"\xff\xfe", "\xff\xff", "text/plain; charset=utf-16le"},
    Pattern{"\xef\xbb\xbf", "", "text/plain; charset=utf-8"},
};

// Signatures holding a zero byte need the sv suffix: a view made from a bare literal would end at
// the first zero. Zero mask bytes let anything match, so the four bytes after "RIFF" are free and
// those behind them tell the formats apart.
constexpr std::array imagePatterns = {
    Pattern{"\0\0\1\0"sv, "", "image/x-icon"},
    Pattern{"\0\0\2\0"sv, "", "image/x-icon"},
    Pattern{"BM", "", "image/bmp"},
    Pattern{"GIF87a", "", "image/gif"},
    Pattern{"GIF89a", "", "image/gif"},
    Pattern{"RIFF\0\0\0\0WEBPVP"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff\xff\xff"sv, "image/webp"},
    Pattern{"\x89PNG\r\n\x1a\n", "", "image/png"},
    Pattern{"\xff\xd8\xff", "", "image/jpeg"},
};

constexpr std::array mediaPatterns = {
    Pattern{"FORM\0\0\0\0AIFF"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, "audio/aiff"},
    Pattern{"ID3", "", "audio/mpeg"},
    Pattern{"OggS\0"sv, "", "application/ogg"},
    Pattern{"MThd\0\0\0\6"sv, "", "audio/midi"},
    Pattern{"RIFF\0\0\0\0AVI "sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, "video/avi"},
    Pattern{"RIFF\0\0\0\0WAVE"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, "audio/wave"},
};

// In the first entry only the final "LP" is compared; whatever precedes it matches.
constexpr std::array fontAndArchivePatterns = {
    Pattern{"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
            "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\xff"sv,
            "application/vnd.ms-fontobject"},
    Pattern{"\0\1\0\0"sv, "", "font/ttf"},
    Pattern{"OTTO", "", "font/otf"},
    Pattern{"ttcf", "", "font/collection"},
    Pattern{"wOFF", "", "font/woff"},
    Pattern{"wOF2", "", "font/woff2"},
    Pattern{"\x1f\x8b\x08", "", "application/x-gzip"},
    Pattern{"PK\3\4", "", "application/zip"},
    Pattern{"Rar!\x1a\x07\0"sv, "", "application/x-rar-compressed"},
    Pattern{"Rar!\x1a\x07\1\0"sv, "", "application/x-rar-compressed"},
};

template <std::size_t N>
std::string_view firstMatch(const std::array<Pattern, N> &patterns, std::string_view head) {
    for (const Pattern &p : patterns)
        if (matches(p, head))
            return p.type;
    return {};
}

// The caller must ensure that four bytes exist from `i`. Each is widened first, since shifting a
// promoted int by 24 could reach its sign bit.
std::uint32_t bigEndian32(std::string_view s, std::size_t i) {
    return std::uint32_t{at(s, i)} << 24 | std::uint32_t{at(s, i + 1)} << 16 |
           std::uint32_t{at(s, i + 2)} << 8 | std::uint32_t{at(s, i + 3)};
}

// An ISO media file whose "ftyp" box names an "mp4" brand, major or compatible.
bool isMp4(std::string_view head) {
    if (head.size() < 12)
        return false;
    std::uint32_t boxSize = bigEndian32(head, 0);
    // The whole box must lie within the head, which also keeps the loop below in bounds.
    if (boxSize > head.size() || boxSize % 4 != 0 || boxSize < 12 || head.substr(4, 4) != "ftyp")
        return false;
    if (head.substr(8, 3) == "mp4")
        return true;
    // Bytes 12 to 15 hold the minor version, not a brand, and are skipped. A box of 24 bytes has
    // compatible brands at 16 and 20.
    for (std::size_t i = 16; i + 3 <= boxSize; i += 4)
        if (head.substr(i, 3) == "mp4")
            return true;
    return false;
}

// An EBML document whose DocType element, among the first bytes, says "webm".
bool isWebm(std::string_view head) {
    if (head.size() < 4 || head.substr(0, 4) != "\x1a\x45\xdf\xa3")
        return false;
    // The bound on i + 2 keeps the size byte after the two-byte element id readable. The first id
    // found settles the answer, whether or not "webm" follows.
    for (std::size_t i = 4; i + 2 < head.size() && i < 38; ++i) {
        if (head.substr(i, 2) != "\x42\x82")
            continue;
        // The element size is a variable-length integer: its first byte's leading zeros give its length.
        std::size_t sizeLength = 1;
        // A first byte of 0x84 gives length 1 and 0x40 gives length 2. Zero has no marker bit, so
        // the count runs to 9 and is refused below.
        for (unsigned char b = at(head, i + 2); sizeLength <= 8 && !(b & 0x80);
             b = static_cast<unsigned char>(b << 1))
            ++sizeLength;
        std::size_t text = i + 2 + sizeLength;
        return sizeLength <= 8 && text + 4 <= head.size() && head.substr(text, 4) == "webm";
    }
    return false;
}

bool hasBinaryData(std::string_view head) {
    for (char c : head)
        if (isBinaryData(static_cast<unsigned char>(c)))
            return true;
    return false;
}

} // namespace

std::string_view sniffContentType(std::string_view head) {
    // substr clamps to what is there, so a short or empty head is fine; an empty one ends up as
    // plain text.
    head = head.substr(0, limits::sniffBytes);
    // The order in the list is the precedence: all four lookups run, then the first that found
    // something wins.
    for (std::string_view type : {firstMatch(scriptablePatterns, head), firstMatch(fixedPatterns, head),
                                  firstMatch(imagePatterns, head), firstMatch(mediaPatterns, head)})
        if (!type.empty())
            return type;
    if (isMp4(head))
        return "video/mp4";
    if (isWebm(head))
        return "video/webm";
    if (std::string_view type = firstMatch(fontAndArchivePatterns, head); !type.empty())
        return type;
    // UTF-16 text with a byte order mark has already returned above, so its zero bytes don't make
    // it binary here.
    return hasBinaryData(head) ? octetStream : "text/plain; charset=utf-8";
}

} // namespace http
