#include "markdown/text_marks.hpp"

#include "markdown/chars.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TW_MARKS_AVX512 1
#include <immintrin.h>
#endif

namespace markdown {
namespace {

constexpr size_t chunk = 64;    // the bytes of one word of marks
constexpr size_t lookAhead = 2; // the bytes after a candidate that tell whether it is one

#if !defined(__SSE2__)
// Without SSE2 each byte is marked by its value alone.
constexpr scan::ByteSet specialSet = scan::byteSet(markupBytes);
constexpr scan::ByteSet smartSet = scan::byteSet(smartBytes);
#endif
constexpr char fractionSlashLead = '\xE2';

std::uint64_t firstBytes(size_t count) {
    return count >= chunk ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

#if defined(__SSE2__)
__m128i specialsIn(__m128i v) {
    // '[', '\\', ']', '_' and '`' are the range from '[' to '`' but for '^': fewer tests than one for each.
    __m128i brackets = _mm_andnot_si128(scan::equalsAny<'^'>(v), scan::inRange<'[', '`'>(v));
    return _mm_or_si128(brackets, scan::equalsAny<'\n', '*', '~', '!', '<', ':'>(v));
}

// Most dots, hyphens, parentheses and digits are written as they are, as the bytes after them show (`next`
// and `afterNext` are the blocks one and two bytes on), so only those that may be written differently are
// candidates: text dense with them (dates, bracketed asides, hyphenated words) has few.
__m128i candidatesIn(__m128i v, __m128i next, __m128i afterNext) {
    using scan::equalsAny;
    // Every byte that writeSmartText may write differently lies from '"' to '>'.
    if (_mm_movemask_epi8(scan::inRange<'"', '>'>(v)) == 0)
        return _mm_setzero_si128();
    __m128i always = equalsAny<'&', '<', '>', '"', '\''>(v);
    // Most of the others (a comma, a colon, a slash) are no smart byte at all.
    if (_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(always, equalsAny<'(', '-', '.'>(v)), scan::inRange<'1', '9'>(v))) == 0)
        return _mm_setzero_si128();
    __m128i paren =
        _mm_and_si128(equalsAny<'('>(v), equalsAny<'c', 'r', 't'>(_mm_or_si128(next, _mm_set1_epi8(0x20))));
    __m128i dash = _mm_and_si128(equalsAny<'-'>(v), equalsAny<'-'>(next));
    __m128i spacedDot = _mm_and_si128(equalsAny<' '>(next), equalsAny<'.'>(afterNext));
    __m128i dot = _mm_and_si128(equalsAny<'.'>(v), _mm_or_si128(equalsAny<'.'>(next), spacedDot));
    __m128i digit =
        _mm_and_si128(scan::inRange<'1', '9'>(v),
                      _mm_or_si128(scan::inRange<'0', '9'>(next), equalsAny<'/', fractionSlashLead>(next)));
    return _mm_or_si128(_mm_or_si128(always, paren), _mm_or_si128(_mm_or_si128(dash, dot), digit));
}
#endif

// The marks of the `size` bytes at `data` (at most 64), whose next 66 can be read, written at word
// `word`; returns the special ones.
std::uint64_t markChunk(const char *data, size_t size, TextMarks &marks, size_t word) {
    std::uint64_t specials = 0, candidates = 0;
#if defined(__SSE2__)
    for (size_t block = 0; 16 * block < size; ++block) {
        const char *p = data + 16 * block;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        __m128i afterNext = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
        auto shift = static_cast<unsigned>(16 * block);
        specials |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(specialsIn(v)))} << shift;
        candidates |=
            std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(candidatesIn(v, next, afterNext)))}
            << shift;
    }
#else
    for (size_t i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        specials |= std::uint64_t{specialSet[c]} << i;
        candidates |= std::uint64_t{smartSet[c]} << i;
    }
#endif
    specials &= firstBytes(size);
    marks.specials.words()[word] = specials;
    marks.candidates.words()[word] = candidates & firstBytes(size);
    return specials;
}

[[gnu::noinline]] bool markBlocks(std::string_view text, TextMarks &marks) {
    const char *data = text.data();
    const size_t n = text.size();
    std::uint64_t any = 0;
    size_t at = 0;
    for (; at + chunk + lookAhead <= n; at += chunk)
        any |= markChunk(data + at, chunk, marks, at / chunk);
    // The last bytes are copied out, so that what follows them reads as line ends, as the end of a text does.
    for (; at < n; at += chunk) {
        char tail[chunk + lookAhead];
        std::memset(tail, '\n', sizeof tail);
        std::memcpy(tail, data + at, std::min(n - at, sizeof tail));
        any |= markChunk(tail, std::min(n - at, chunk), marks, at / chunk);
    }
    return any != 0;
}

#if defined(TW_MARKS_AVX512)
// With AVX-512 a byte's classes come from one lookup in a table of the 128 ASCII bytes, a bit for each.
enum ByteClassBit : std::uint8_t {
    specialBit = 1,
    alwaysBit = 2, // written differently wherever it stands: & < > " '
    parenBit = 4,
    dashBit = 8,
    dotBit = 16,
    digitBit = 32, // 1 to 9: the start of a fraction
};

// The classes of the bytes before and after a candidate, in a table of their own.
enum NeighbourClassBit : std::uint8_t {
    // After a digit: 0 to 9 or a slash (the lead byte of the fraction slash is looked at alone).
    fractionBit = 1,
    boundaryBit = 2, // before a digit: white space or punctuation, where a fraction may start
    dashAfterBit = dashBit,
    dotAfterBit = dotBit,
    symbolLetterBit = 64, // after a parenthesis: c, r or t in either case, as in (c), (r), (tm)
    spaceBit = 128,       // after a dot: . . .
};

struct ClassTable {
    std::uint8_t bytes[128] = {};
    constexpr void set(std::string_view of, std::uint8_t bit) {
        for (char c : of)
            bytes[static_cast<unsigned char>(c)] |= bit;
    }
};

constexpr ClassTable byteClasses = [] {
    ClassTable t;
    t.set("\\`*_~[]!<:", specialBit); // and line ends, by the bytes around them
    t.set("&<>\"'", alwaysBit);
    t.set("(", parenBit);
    t.set("-", dashBit);
    t.set(".", dotBit);
    t.set("123456789", digitBit);
    return t;
}();

constexpr ClassTable neighbourClasses = [] {
    ClassTable t;
    t.set("crtCRT", symbolLetterBit);
    t.set(" ", spaceBit);
    t.set("-", dashAfterBit);
    t.set(".", dotAfterBit);
    t.set("0123456789/", fractionBit);
    // Every byte after which a run of text may begin is one, so a run's first digit is never left out.
    t.set(" \t\n\r\f\v", boundaryBit);
    for (size_t c = 0; c < std::size(t.bytes); ++c)
        if (chars::detail::punct[c])
            t.bytes[c] |= boundaryBit;
    return t;
}();

#define TW_AVX512 [[gnu::target("avx512bw,avx512vbmi")]]

// The classes of the 64 bytes of `v` in `table`. A byte beyond ASCII gets those of the ASCII byte of its low
// seven bits: more candidates, which are written as they are, but special bytes must leave them out.
TW_AVX512 inline __m512i classesOf(__m512i v, const ClassTable &table) {
    return _mm512_permutex2var_epi8(_mm512_loadu_si512(table.bytes), v, _mm512_loadu_si512(table.bytes + 64));
}

TW_AVX512 inline std::uint64_t has(__m512i classes, std::uint8_t bit) {
    return _mm512_test_epi8_mask(classes, _mm512_set1_epi8(static_cast<char>(bit)));
}

TW_AVX512 inline std::uint64_t equal(__m512i v, char c) {
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

// As candidatesIn, 64 bytes at a time, given the 64 bytes before each byte; a digit is one only after white
// space or punctuation, as most digits are inside numbers.
TW_AVX512 inline std::uint64_t wideCandidatesIn(__m512i classes, __m512i before, __m512i next,
                                                __m512i afterNext) {
    if (has(classes, alwaysBit | parenBit | dashBit | dotBit | digitBit) == 0)
        return 0;
    __m512i nextClasses = classesOf(next, neighbourClasses);
    std::uint64_t spacedDot = has(nextClasses, spaceBit) & equal(afterNext, '.');
    std::uint64_t fraction = (has(nextClasses, fractionBit) | equal(next, fractionSlashLead)) &
                             has(classesOf(before, neighbourClasses), boundaryBit);
    return has(classes, alwaysBit) | (has(classes, parenBit) & has(nextClasses, symbolLetterBit)) |
           (has(classes, dashBit) & has(nextClasses, dashAfterBit)) |
           (has(classes, dotBit) & (has(nextClasses, dotAfterBit) | spacedDot)) |
           (has(classes, digitBit) & fraction);
}

// The byte before each of `v`, the first being the last of `previous`.
TW_AVX512 inline __m512i bytesBefore(__m512i previous, __m512i v) {
    alignas(64) static constexpr std::uint8_t indexes[64] = {
        63,   0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e,
        0x4f, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e,
        0x5f, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e,
        0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e};
    return _mm512_permutex2var_epi8(previous, _mm512_load_si512(indexes), v);
}

// The bytes from `at` on, as far as they lie in the text of `size`, with line ends past its end.
TW_AVX512 inline __m512i wideLoad(const char *data, size_t at, size_t size) {
    __m512i lineEnds = _mm512_set1_epi8('\n');
    return at + chunk <= size
               ? _mm512_loadu_si512(data + at)
               : _mm512_mask_loadu_epi8(lineEnds, firstBytes(size - std::min(at, size)), data + at);
}

TW_AVX512 [[gnu::noinline]] bool markWide(std::string_view text, TextMarks &marks) {
    const char *data = text.data();
    const size_t n = text.size();
    std::uint64_t any = 0;
    __m512i previous = _mm512_set1_epi8('\n'); // the text's start is a boundary
    for (size_t at = 0; at < n; at += chunk) {
        __m512i v = wideLoad(data, at, n), before = bytesBefore(previous, v),
                next = wideLoad(data, at + 1, n);
        __m512i classes = classesOf(v, byteClasses);
        std::uint64_t inText = firstBytes(n - at);
        // A line end is written with the text around it unless a space stands before it or white space
        // after it, which makes it a break: only those are special.
        std::uint64_t breaks = equal(v, '\n') & (equal(before, ' ') | equal(next, ' ') | equal(next, '\t'));
        std::uint64_t specials = ((has(classes, specialBit) & ~_mm512_movepi8_mask(v)) | breaks) & inText;
        any |= specials;
        marks.specials.words()[at / chunk] = specials;
        marks.candidates.words()[at / chunk] =
            wideCandidatesIn(classes, before, next, wideLoad(data, at + 2, n)) & inText;
        previous = v;
    }
    return any != 0;
}
#endif

} // namespace

bool TextMarks::mark(std::string_view text, Way way) {
    specials.reserve(text.size());
    candidates.reserve(text.size());
#if defined(TW_MARKS_AVX512)
    static const bool wide = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    if (wide && way == Way::widest)
        return markWide(text, *this);
#else
    (void)way;
#endif
    return markBlocks(text, *this);
}

} // namespace markdown
