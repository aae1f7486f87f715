#include "markdown/html_syntax.hpp"

#include "markdown/chars.hpp"

#include <algorithm>
#include <array>

namespace markdown {
namespace {

using chars::isAlnum;
using chars::isAlpha;

// The block elements of classic Markdown, whose start tag at the start of a line opens a block that runs
// to its end tag; and the one without content, whose block ends with its tag.
constexpr std::array<std::string_view, EndTagSearch::elementCount> classicElements = {
    "blockquote", "del", "div", "dl",     "fieldset", "form",  "h1",       "h2",
    "h3",         "h4",  "h5",  "h6",     "iframe",   "ins",   "math",     "noscript",
    "ol",         "p",   "pre", "script", "style",    "table", "textarea", "ul"};
constexpr std::string_view classicVoidElement = "hr";

// The block elements of later HTML: a start or end tag of one at the start of a line opens a block that
// runs to the next blank line, so that the Markdown between such lines is converted.
constexpr std::array<std::string_view, 45> laterElements = {
    "address",  "article",  "aside",   "base",     "basefont", "body",   "caption",    "center", "col",
    "colgroup", "dd",       "details", "dialog",   "dir",      "dt",     "figcaption", "figure", "footer",
    "frame",    "frameset", "head",    "header",   "html",     "legend", "li",         "link",   "main",
    "menu",     "menuitem", "nav",     "noframes", "optgroup", "option", "param",      "search", "section",
    "summary",  "tbody",    "td",      "tfoot",    "th",       "thead",  "title",      "tr",     "track"};

// A tag name of at most 16 bytes in lower case, packed so that comparing keys compares the names.
struct NameKey {
    std::uint64_t high = 0, low = 0;
    constexpr auto operator<=>(const NameKey &) const = default;
};
constexpr size_t nameKeyBytes = 16;

// `name` holds at most nameKeyBytes bytes.
constexpr NameKey nameKey(std::string_view name) {
    NameKey key;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        std::uint64_t lower = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        if (i < 8)
            key.high |= lower << (8 * (7 - i));
        else
            key.low |= lower << (8 * (15 - i));
    }
    return key;
}

struct BlockElement {
    NameKey key;
    HtmlBlockKind kind = HtmlBlockKind::Element;
    std::uint8_t element = 0; // of a classic element, its place in classicElements
};

constexpr auto blockElements = [] {
    std::array<BlockElement, classicElements.size() + 1 + laterElements.size()> all{};
    size_t n = 0;
    for (size_t i = 0; i < classicElements.size(); ++i)
        all[n++] = {nameKey(classicElements[i]), HtmlBlockKind::Element, static_cast<std::uint8_t>(i)};
    all[n++] = {nameKey(classicVoidElement), HtmlBlockKind::VoidElement, 0};
    for (std::string_view name : laterElements)
        all[n++] = {nameKey(name), HtmlBlockKind::ToBlankLine, 0};
    return all;
}();

// The block elements hashed by name into a table at most a third full, so that a line's tag is found in
// a probe or two: a note of one raw HTML line after another compared each tag with some seventy names.
constexpr size_t elementSlots = 256;
constexpr std::uint8_t emptySlot = 0xFF;
static_assert(blockElements.size() * 3 <= elementSlots && blockElements.size() < emptySlot);

constexpr size_t slotOf(const NameKey &key) {
    return static_cast<size_t>((key.high * 0x9E3779B97F4A7C15u + key.low) >> 56) & (elementSlots - 1);
}

constexpr auto elementTable = [] {
    std::array<std::uint8_t, elementSlots> table{};
    table.fill(emptySlot);
    for (size_t i = 0; i < blockElements.size(); ++i) {
        size_t slot = slotOf(blockElements[i].key);
        while (table[slot] != emptySlot)
            slot = (slot + 1) & (elementSlots - 1);
        table[slot] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

// The block element named `name` in any case, or null.
const BlockElement *findBlockElement(std::string_view name) {
    if (name.size() > nameKeyBytes)
        return nullptr;
    NameKey key = nameKey(name);
    for (size_t slot = slotOf(key); elementTable[slot] != emptySlot; slot = (slot + 1) & (elementSlots - 1))
        if (blockElements[elementTable[slot]].key == key)
            return &blockElements[elementTable[slot]];
    return nullptr;
}

bool endTagStartsLine(std::string_view element) {
    return element == "ins" || element == "del";
}

// Finds `terminator` at or after `from`, consulting and updating the memo's "known absent" position.
size_t findTerminator(std::string_view text, size_t from, std::string_view terminator, size_t &knownAbsent) {
    if (from >= knownAbsent)
        return std::string_view::npos;
    size_t at = text.find(terminator, from);
    if (at == std::string_view::npos)
        knownAbsent = from;
    return at;
}

size_t tagNameEnd(std::string_view t, size_t i) {
    if (i >= t.size() || !isAlpha(t[i]))
        return 0;
    while (i < t.size() && (isAlnum(t[i]) || t[i] == '-'))
        ++i;
    return i;
}

// Skips spaces, tabs and at most one line end.
size_t skipTagSpace(std::string_view t, size_t i) {
    bool newline = false;
    while (i < t.size()) {
        if (chars::isSpaceOrTab(t[i]))
            ++i;
        else if (t[i] == '\n' && !newline) {
            newline = true;
            ++i;
        } else
            break;
    }
    return i;
}

bool isAttrNameStart(char c) {
    return isAlpha(c) || c == '_' || c == ':';
}
bool isAttrNameChar(char c) {
    return isAlnum(c) || c == '_' || c == '.' || c == ':' || c == '-';
}
bool isUnquotedValueChar(char c) {
    return !chars::isWhitespace(c) && c != '"' && c != '\'' && c != '=' && c != '<' && c != '>' && c != '`';
}

// Position after an attribute value starting at `i`, or 0 if there is none.
size_t attrValueEnd(std::string_view t, size_t i, HtmlScanMemo &memo) {
    if (i >= t.size())
        return 0;
    if (t[i] == '"' || t[i] == '\'') {
        size_t &absent = t[i] == '"' ? memo.noDoubleQuote : memo.noSingleQuote;
        size_t close = findTerminator(t, i + 1, t.substr(i, 1), absent);
        return close == std::string_view::npos ? 0 : close + 1;
    }
    size_t j = i;
    while (j < t.size() && isUnquotedValueChar(t[j]))
        ++j;
    return j > i ? j : 0;
}

size_t openTagLength(std::string_view t, size_t pos, HtmlScanMemo &memo) {
    size_t i = tagNameEnd(t, pos + 1);
    if (i == 0)
        return 0;
    for (;;) {
        size_t spaced = skipTagSpace(t, i);
        if (spaced < t.size() && t[spaced] == '>')
            return spaced + 1 - pos;
        if (spaced + 1 < t.size() && t[spaced] == '/' && t[spaced + 1] == '>')
            return spaced + 2 - pos;
        if (spaced == i || spaced >= t.size() || !isAttrNameStart(t[spaced]))
            return 0;
        i = spaced;
        while (i < t.size() && isAttrNameChar(t[i]))
            ++i;
        size_t eq = skipTagSpace(t, i);
        if (eq < t.size() && t[eq] == '=') {
            size_t end = attrValueEnd(t, skipTagSpace(t, eq + 1), memo);
            if (end == 0)
                return 0;
            i = end;
        }
    }
}

size_t closingTagLength(std::string_view t, size_t pos) {
    size_t i = tagNameEnd(t, pos + 2);
    if (i == 0)
        return 0;
    i = skipTagSpace(t, i);
    return i < t.size() && t[i] == '>' ? i + 1 - pos : 0;
}

size_t bangLength(std::string_view t, size_t pos, HtmlScanMemo &memo) {
    std::string_view rest = t.substr(pos);
    if (rest.starts_with("<!-->"))
        return 5;
    if (rest.starts_with("<!--->"))
        return 6;
    if (rest.starts_with("<!--")) {
        size_t end = findTerminator(t, pos + 4, "-->", memo.noCommentEnd);
        return end == std::string_view::npos ? 0 : end + 3 - pos;
    }
    if (rest.starts_with("<![CDATA[")) {
        size_t end = findTerminator(t, pos + 9, "]]>", memo.noCdataEnd);
        return end == std::string_view::npos ? 0 : end + 3 - pos;
    }
    if (rest.size() > 2 && isAlpha(rest[2])) {
        size_t end = findTerminator(t, pos + 2, ">", memo.noDeclarationEnd);
        return end == std::string_view::npos ? 0 : end + 1 - pos;
    }
    return 0;
}

// The tag name at `i` of `line`, if a character that may end a tag name follows it; otherwise empty.
std::string_view tagNameAt(std::string_view line, size_t i) {
    size_t end = tagNameEnd(line, i);
    if (end == 0)
        return {};
    if (end == line.size() || chars::isWhitespace(line[end]) || line[end] == '>' ||
        line.substr(end).starts_with("/>"))
        return line.substr(i, end - i);
    return {};
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

} // namespace

size_t rawHtmlLength(std::string_view text, size_t pos, HtmlScanMemo &memo) {
    if (pos + 1 >= text.size())
        return 0;
    char c = text[pos + 1];
    if (c == '!')
        return bangLength(text, pos, memo);
    if (c == '?') {
        size_t end = findTerminator(text, pos + 2, "?>", memo.noProcessingEnd);
        return end == std::string_view::npos ? 0 : end + 2 - pos;
    }
    if (c == '/')
        return closingTagLength(text, pos);
    return openTagLength(text, pos, memo);
}

std::optional<HtmlBlockStart> htmlBlockStart(std::string_view line) {
    if (line.size() < 2 || line[0] != '<')
        return std::nullopt;
    if (line.starts_with("<!--"))
        return HtmlBlockStart{HtmlBlockKind::Comment};
    if (line[1] == '?')
        return HtmlBlockStart{HtmlBlockKind::Processing};
    if (line.starts_with("<![CDATA["))
        return HtmlBlockStart{HtmlBlockKind::Cdata};
    if (line[1] == '!' && line.size() > 2 && isAlpha(line[2]))
        return HtmlBlockStart{HtmlBlockKind::Declaration};
    bool endTag = line[1] == '/';
    std::string_view name = tagNameAt(line, endTag ? 2 : 1);
    if (name.empty())
        return std::nullopt;
    const BlockElement *known = findBlockElement(name);
    if (known == nullptr || (endTag && known->kind == HtmlBlockKind::VoidElement))
        return std::nullopt;
    return HtmlBlockStart{known->kind, known->element, endTag && known->kind == HtmlBlockKind::Element};
}

bool htmlBlockEnds(HtmlBlockKind kind, std::string_view line) {
    switch (kind) {
    case HtmlBlockKind::Comment:
        return line.find("-->") != std::string_view::npos;
    case HtmlBlockKind::Processing:
        return line.find("?>") != std::string_view::npos;
    case HtmlBlockKind::Declaration:
    case HtmlBlockKind::VoidElement:
        return line.find('>') != std::string_view::npos;
    case HtmlBlockKind::Cdata:
        return line.find("]]>") != std::string_view::npos;
    case HtmlBlockKind::Element:
    case HtmlBlockKind::ToBlankLine:
        break;
    }
    return false;
}

bool endsWithEndTag(std::string_view line, std::uint8_t element) {
    std::string_view name = classicElements[element];
    size_t end = line.size();
    while (end > 0 && chars::isSpaceOrTab(line[end - 1]))
        --end;
    if (end < name.size() + 3 || line[end - 1] != '>')
        return false;
    size_t at = end - name.size() - 3;
    if (line[at] != '<' || line[at + 1] != '/' || !chars::startsWithNoCase(line, at + 2, name))
        return false;
    return at == 0 || !endTagStartsLine(name);
}

bool EndTagSearch::existsAfter(std::uint8_t element, size_t from) {
    Answer &known = answers_[element];
    if (known.from != none && from >= known.from && (known.tagAt == none || from <= known.tagAt))
        return known.tagAt != none;
    std::string_view name = classicElements[element];
    bool atLineStart = endTagStartsLine(name);
    known = Answer{from, none};
    for (size_t at = text_.find("</", from); at != std::string_view::npos; at = text_.find("</", at + 2)) {
        size_t end = at + 2 + name.size();
        if (!chars::startsWithNoCase(text_, at + 2, name) || end >= text_.size() || text_[end] != '>')
            continue;
        if (atLineStart && at > 0 && !isLineEnd(text_[at - 1]))
            continue;
        size_t lineEnd = end + 1;
        while (lineEnd < text_.size() && chars::isSpaceOrTab(text_[lineEnd]))
            ++lineEnd;
        if (lineEnd == text_.size() || isLineEnd(text_[lineEnd])) {
            known.tagAt = at;
            break;
        }
    }
    return known.tagAt != none;
}

} // namespace markdown
