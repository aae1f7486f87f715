// The pieces of link syntax shared by inline links and reference definitions: targets, titles, labels.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace markdown {

inline constexpr size_t noMatch = static_cast<size_t>(-1);

// The longest link label, in bytes, that the classic peers accept: a longer "[...]" is no label, and
// text that long is not looked up as one.
inline constexpr size_t maxLabelLength = 999;

// Positions after which a title terminator is known to be absent (keeps unclosed titles linear).
struct TitleScanMemo {
    size_t noDoubleQuote = noMatch;
    size_t noSingleQuote = noMatch;
    size_t noParen = noMatch;
};

// Scans a link target at `i`; returns the position after it (noMatch if none) and sets `dest` to its raw
// text.
size_t scanDestination(std::string_view text, size_t i, std::string_view &dest);

// Scans the destination of an inline link at `i`, as scanDestination does, except that one not in angle
// brackets may hold spaces and tabs outside parentheses when the link's ")" follows it, or its title does, on
// the same line.
size_t scanInlineDestination(std::string_view text, size_t i, std::string_view &dest, TitleScanMemo &memo);

// Scans the title of an inline link at `i`; returns the position after it (noMatch if none). A quoted
// title ends at the first matching quote followed only by white space and ")", so it may hold quotes.
size_t scanLinkTitle(std::string_view text, size_t i, std::string_view &title, TitleScanMemo &memo);

// Scans the title of a reference definition at `i`; returns the position after it (noMatch if none). It
// ends at the last quote (or the ")") before the end of its line.
size_t scanDefinitionTitle(std::string_view text, size_t i, std::string_view &title);

// Scans a "[label]" at `i`; returns the position after "]" (noMatch if none) and sets `label` to the inside.
size_t scanLabel(std::string_view text, size_t i, std::string_view &label);

// Skips spaces, tabs and line ends.
size_t skipWhitespace(std::string_view text, size_t i);

// The form under which a label is looked up: trimmed, inner white space collapsed, ASCII letters lowered.
void normalizeLabel(std::string_view label, std::string &key);

} // namespace markdown
