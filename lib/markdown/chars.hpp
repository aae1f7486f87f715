// Byte classes the converter's scanners share (ASCII rules; other bytes count as letters).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace markdown::chars {

namespace detail {
// Looked up per byte by the delimiter and smart-punctuation rules, which ask about every neighbour.
inline constexpr auto punct = [] {
    std::array<bool, 256> t{};
    for (int c = '!'; c <= '~'; ++c)
        t[static_cast<size_t>(c)] =
            !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    return t;
}();
} // namespace detail

inline bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}
inline bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}
inline bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isAlnum(char c) {
    return isDigit(c) || isAlpha(c);
}
inline bool isPunct(char c) {
    return detail::punct[static_cast<unsigned char>(c)];
}
inline char toLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Case-insensitive match of `text` at `pos` against a lower-case `word`.
inline bool startsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
    if (pos > text.size() || text.size() - pos < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (toLower(text[pos + i]) != word[i])
            return false;
    return true;
}

inline bool isBlank(std::string_view line) {
    for (char c : line)
        if (!isSpaceOrTab(c))
            return false;
    return true;
}

inline std::string_view trimSpaces(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isWhitespace(s[b]))
        ++b;
    while (e > b && isWhitespace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

} // namespace markdown::chars
