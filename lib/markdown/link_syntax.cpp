#include "markdown/link_syntax.hpp"

#include "markdown/byte_scan.hpp"
#include "markdown/chars.hpp"

#include <algorithm>
#include <array>

namespace markdown {
namespace {

constexpr int maxParenDepth = 32;

bool escapedPunct(std::string_view t, size_t i) {
    return t[i] == '\\' && i + 1 < t.size() && chars::isPunct(t[i + 1]);
}

size_t scanAngleDestination(std::string_view t, size_t i, std::string_view &dest) {
    for (size_t j = i + 1; j < t.size(); ++j) {
        char c = t[j];
        if (escapedPunct(t, j))
            ++j;
        else if (c == '>') {
            dest = t.substr(i + 1, j - i - 1);
            return j + 1;
        } else if (c == '<' || chars::isLineEnd(c))
            return noMatch;
    }
    return noMatch;
}

// The bytes a bare destination looks at: escapes, parentheses, and the white space and controls that
// end it. Every other byte is passed over, 16 at a time.
constexpr auto bareDestinationSpecials = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c <= ' '; ++c)
        t[static_cast<size_t>(c)] = true;
    for (unsigned char c : {'\\', '(', ')', '\x7f'})
        t[c] = true;
    return t;
}();

#if defined(__SSE2__)
// Marks the bytes of `v` that bareDestinationSpecials holds.
__m128i bareDestinationHits(__m128i v) {
    __m128i controlOrSpace = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v);
    return _mm_or_si128(controlOrSpace, scan::equalsAny<'\\', '(', ')', '\x7f'>(v));
}
#else
int bareDestinationHits(int) {
    return 0;
}
#endif

size_t scanBareDestination(std::string_view t, size_t i, std::string_view &dest) {
    int depth = 0;
    size_t j = i;
    for (; j < t.size(); ++j) {
        j = scan::skipOrdinary(t.data(), j, t.size(), bareDestinationSpecials, bareDestinationHits);
        if (j == t.size())
            break;
        char c = t[j];
        if (escapedPunct(t, j)) {
            ++j;
        } else if (c == '(') {
            if (++depth > maxParenDepth)
                return noMatch;
        } else if (c == ')') {
            if (depth == 0)
                break;
            --depth;
        } else if (static_cast<unsigned char>(c) <= ' ' || c == 127) {
            break;
        }
    }
    if (depth != 0 || j == i)
        return noMatch;
    dest = t.substr(i, j - i);
    return j;
}

// Only white space between `i` and the ")" that ends an inline link.
bool closesLink(std::string_view t, size_t i) {
    while (i < t.size() && chars::isWhitespace(t[i]))
        ++i;
    return i < t.size() && t[i] == ')';
}

// The ")" that closes an inline link, or a title that does, at `i`.
bool closeOrTitleAt(std::string_view t, size_t i, TitleScanMemo &memo) {
    if (i < t.size() && t[i] == ')')
        return true;
    std::string_view title;
    size_t after = scanLinkTitle(t, i, title, memo);
    return after != noMatch && closesLink(t, after);
}

// A bare destination that may hold spaces and tabs where the link closes after it on the same line, as
// in classic Markdown (`[a](x.org/a b)`); without them it ends as a definition's does.
size_t scanSpacedDestination(std::string_view t, size_t i, std::string_view &dest, TitleScanMemo &memo) {
    int depth = 0;
    bool spaced = false, closed = false;
    size_t j = i;
    while ((j = scan::skipOrdinary(t.data(), j, t.size(), bareDestinationSpecials, bareDestinationHits)) <
           t.size()) {
        char c = t[j];
        if (escapedPunct(t, j)) {
            j += 2;
        } else if (c == '(') {
            if (++depth > maxParenDepth)
                return noMatch;
            ++j;
        } else if (c == ')') {
            closed = depth == 0;
            if (closed)
                break;
            --depth;
            ++j;
        } else if (chars::isSpaceOrTab(c)) {
            // Spaces only outside parentheses: of the links that would open before a space, only the
            // one that leaves none open there scans on, so each byte is passed a few times at most.
            if (depth > 0)
                break;
            size_t k = j;
            while (k < t.size() && chars::isSpaceOrTab(t[k]))
                ++k;
            closed = closeOrTitleAt(t, k, memo);
            if (closed || k == t.size() || static_cast<unsigned char>(t[k]) < ' ' || t[k] == '\x7f')
                break; // the destination ends before the spaces
            spaced = true;
            j = k;
        } else if (c == '\\') {
            ++j;
        } else {
            break; // a line end or another control
        }
    }
    if (depth != 0 || j == i || (spaced && !closed))
        return noMatch;
    dest = t.substr(i, j - i);
    return j;
}

// The bytes that end, nest or escape in a label; the rest are passed over 16 at a time.
constexpr scan::ByteSet labelBytes = scan::byteSet("[]\\");
#if defined(__SSE2__)
__m128i labelBytesIn(__m128i v) {
    return scan::equalsAny<'[', ']', '\\'>(v);
}
#else
int labelBytesIn(int) {
    return 0;
}
#endif

} // namespace

size_t skipWhitespace(std::string_view text, size_t i) {
    while (i < text.size() && chars::isWhitespace(text[i]))
        ++i;
    return i;
}

size_t scanDestination(std::string_view text, size_t i, std::string_view &dest) {
    if (i >= text.size())
        return noMatch;
    return text[i] == '<' ? scanAngleDestination(text, i, dest) : scanBareDestination(text, i, dest);
}

size_t scanInlineDestination(std::string_view text, size_t i, std::string_view &dest, TitleScanMemo &memo) {
    if (i >= text.size())
        return noMatch;
    return text[i] == '<' ? scanAngleDestination(text, i, dest) : scanSpacedDestination(text, i, dest, memo);
}

size_t scanLinkTitle(std::string_view text, size_t i, std::string_view &title, TitleScanMemo &memo) {
    if (i >= text.size())
        return noMatch;
    char open = text[i];
    char close = open == '(' ? ')' : open;
    size_t *absent = open == '"' ? &memo.noDoubleQuote : open == '\'' ? &memo.noSingleQuote : &memo.noParen;
    if ((open != '"' && open != '\'' && open != '(') || i + 1 >= *absent)
        return noMatch;
    for (size_t j = i + 1; j < text.size(); ++j) {
        char c = text[j];
        if (escapedPunct(text, j))
            ++j;
        else if (c == close && (open == '(' || closesLink(text, j + 1))) {
            title = text.substr(i + 1, j - i - 1);
            return j + 1;
        } else if (open == '(' && c == '(')
            return noMatch;
    }
    *absent = i + 1;
    return noMatch;
}

size_t scanDefinitionTitle(std::string_view text, size_t i, std::string_view &title) {
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'' && text[i] != '('))
        return noMatch;
    size_t lineEnd = std::min(text.find('\n', i), text.size());
    size_t last = lineEnd;
    while (last > i + 1 && chars::isSpaceOrTab(text[last - 1]))
        --last;
    char close = text[i] == '(' ? ')' : text[i];
    if (last <= i + 1 || text[last - 1] != close)
        return noMatch;
    title = text.substr(i + 1, last - 1 - (i + 1));
    return last;
}

size_t scanLabel(std::string_view text, size_t i, std::string_view &label) {
    if (i >= text.size() || text[i] != '[')
        return noMatch;
    size_t limit = std::min(text.size(), i + 1 + maxLabelLength + 1);
    for (size_t j = i + 1; (j = scan::skipOrdinary(text.data(), j, limit, labelBytes, labelBytesIn)) < limit;
         ++j) {
        char c = text[j];
        if (escapedPunct(text, j))
            ++j;
        else if (c == '[')
            return noMatch;
        else if (c == ']') {
            label = text.substr(i + 1, j - i - 1);
            if (j - i - 1 > maxLabelLength || chars::trimSpaces(label).empty())
                return noMatch;
            return j + 1;
        }
    }
    return noMatch;
}

// The key is never longer than the label, so it is written in place rather than appended to. The label
// is trimmed, so a run of white space inside it always ends before the label does.
void normalizeLabel(std::string_view label, std::string &key) {
    label = chars::trimSpaces(label);
    key.resize(label.size());
    char *to = key.data();
    size_t n = 0;
    for (size_t i = 0; i < label.size();) {
        char c = label[i++];
        if (!chars::isWhitespace(c)) {
            to[n++] = chars::toLower(c);
            continue;
        }
        to[n++] = ' ';
        while (chars::isWhitespace(label[i]))
            ++i;
    }
    key.resize(n);
}

} // namespace markdown
