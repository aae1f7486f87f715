// Recognition of raw HTML: inline tags, comments and the like, and the start and end of HTML blocks.
#pragma once

#include <cstddef>
#include <string_view>

namespace markdown {

// Remembers, per kind of terminator, a position after which the terminator is known to be absent, so
// that many unclosed constructs in one paragraph are each scanned once, not once per start.
struct HtmlScanMemo {
    static constexpr size_t none = static_cast<size_t>(-1);
    size_t noCommentEnd = none;
    size_t noProcessingEnd = none;
    size_t noCdataEnd = none;
    size_t noDeclarationEnd = none;
    size_t noDoubleQuote = none;
    size_t noSingleQuote = none;
};

// Length of the raw HTML construct starting with the "<" at `pos` of `text`, or 0 if there is none.
size_t rawHtmlLength(std::string_view text, size_t pos, HtmlScanMemo &memo);

// The kind (1 to 7) of HTML block a line starts, 0 if none; `line` begins at the "<".
int htmlBlockStart(std::string_view line, bool interruptsParagraph);

// Whether `line` ends an HTML block of the given kind (kinds 6 and 7 end at a blank line instead).
bool htmlBlockEnds(int kind, std::string_view line);

} // namespace markdown
