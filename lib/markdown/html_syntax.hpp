// Recognition of raw HTML: inline tags, comments and the like, and the start and end of HTML blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "markdown/blocks.hpp"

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

struct HtmlBlockStart {
    HtmlBlockKind kind;
    std::uint8_t element = 0; // elements: which tag, for endsWithEndTag and EndTagSearch
    bool endTag = false;      // classic elements: the line begins with the end tag
};

// The HTML block a line starts, if any; `line` begins at the "<".
std::optional<HtmlBlockStart> htmlBlockStart(std::string_view line);

// Whether `line` holds the terminator of a comment, processing instruction, declaration or CDATA block.
bool htmlBlockEnds(HtmlBlockKind kind, std::string_view line);

// Whether `line` (with its indentation taken off) ends an HTML block of `element`: it ends with the
// element's end tag, and only spaces or tabs follow it. The end tag of ins and del must also begin the
// line, so that a line holding a whole inserted or deleted span stays text.
bool endsWithEndTag(std::string_view line, std::uint8_t element);

// Whether an element's end tag ends some line: without one, a start tag opens no block. Remembers the
// last answer per element, so a document full of start tags without end tags is scanned once per
// element, not once per start tag.
class EndTagSearch {
public:
    static constexpr size_t elementCount = 24;

    explicit EndTagSearch(std::string_view text) : text_(text) {}

    // Whether a line from `from` on in the text ends with the end tag of `element`.
    bool existsAfter(std::uint8_t element, size_t from);

private:
    static constexpr size_t none = static_cast<size_t>(-1);
    struct Answer {
        size_t from = none;
        size_t tagAt = none; // where the first end tag from `from` on begins
    };

    std::string_view text_;
    std::array<Answer, elementCount> answers_{};
};

} // namespace markdown
