// Skipping runs of ordinary bytes: 16 at a time with SSE2 where the machine has it, else one by one; and a
// set of marked positions to jump between.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace markdown::scan {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byteSet(const char *bytes) {
    ByteSet set{};
    for (; *bytes != '\0'; ++bytes)
        set[static_cast<unsigned char>(*bytes)] = true;
    return set;
}

constexpr ByteSet unionOf(const ByteSet &a, const ByteSet &b) {
    ByteSet set{};
    for (size_t i = 0; i < set.size(); ++i)
        set[i] = a[i] || b[i];
    return set;
}

#if defined(__SSE2__)
// Marks the bytes of `v` equal to any of `Bytes`.
template <char... Bytes> inline __m128i equalsAny(__m128i v) {
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(Bytes)))), ...);
    return hits;
}

// Marks the bytes of `v` from `Low` to `High`.
template <char Low, char High> inline __m128i inRange(__m128i v) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i shifted = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(Low)), bias);
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>((High - Low + 1) ^ 0x80)));
}
#endif

// How many line feeds `s` holds, counted 16 bytes at a time and the last few in an overlapping block of 16:
// lines of a few dozen bytes (a run of definitions) cost no call each, as they would with a memchr per
// line feed.
inline size_t lineFeeds(std::string_view s) {
    const char *data = s.data();
    size_t n = 0, i = 0;
#if defined(__SSE2__)
    auto count = [](__m128i hits) {
        __m128i sums = _mm_sad_epu8(_mm_and_si128(hits, _mm_set1_epi8(1)), _mm_setzero_si128());
        return static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    };
    auto feedsAt = [data](size_t at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        return _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    };
    for (; i + 16 <= s.size(); i += 16)
        n += count(feedsAt(i));
    if (i > 0 && i < s.size()) {
        // The block ending with the text, without the bytes counted already.
        auto fresh = static_cast<char>(s.size() - i);
        __m128i lanes = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        __m128i uncounted = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(fresh + 1)), lanes);
        return n + count(_mm_and_si128(feedsAt(s.size() - 16), uncounted));
    }
#endif
    for (; i < s.size(); ++i)
        n += data[i] == '\n';
    return n;
}

// The first position at or after `i` holding a byte of `set`; `blockHits` marks exactly those bytes in
// a 16-byte block.
template <typename BlockHits>
inline size_t skipOrdinary(const char *data, size_t i, size_t n, const ByteSet &set, BlockHits blockHits) {
    // Special bytes often come in runs or a byte apart (`[(`, `*_`), so the next two are looked at alone.
    for (size_t near = std::min(i + 2, n); i < near; ++i)
        if (set[static_cast<unsigned char>(data[i])])
            return i;
#if defined(__SSE2__)
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        int mask = _mm_movemask_epi8(blockHits(v));
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#else
    (void)blockHits;
#endif
    while (i < n && !set[static_cast<unsigned char>(data[i])])
        ++i;
    return i;
}

// One bit per byte of a text: the bytes a pass must look at, so that it can jump from one to the next.
class ByteBits {
public:
    // The first marked position from `i` to before `end`, else `end`.
    size_t next(size_t i, size_t end) const {
        if (i >= end)
            return end;
        size_t word = i / 64;
        std::uint64_t bits = words_[word] & (~std::uint64_t{0} << (i % 64));
        for (const size_t last = (end - 1) / 64; bits == 0;) {
            if (++word > last)
                return end;
            bits = words_[word];
        }
        return std::min(end, word * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
    }

    // Room for a text of `bytes`, whose words are then written whole, so they are not cleared here.
    void reserve(size_t bytes) {
        if (size_t count = (bytes + 63) / 64; words_.size() < count)
            grow(count);
    }
    std::uint64_t *words() { return words_.data(); }

private:
    // At least the words of a few KB, so that the texts of a note don't grow them a step at a time.
    [[gnu::noinline]] void grow(size_t count) { words_.resize(std::max<size_t>(count, 64)); }

    std::vector<std::uint64_t> words_;
};

} // namespace markdown::scan
