#include "markdown/html_syntax.hpp"

#include "markdown/chars.hpp"

#include <algorithm>
#include <array>

namespace markdown {
namespace {

using chars::isAlnum;
using chars::isAlpha;

constexpr std::array<std::string_view, 62> blockTagNames = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "search",   "section",    "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};

constexpr std::array<std::string_view, 4> rawTextTagNames = {"script", "pre", "style", "textarea"};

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

// Whether `line` at `i` holds a tag name from `names` followed by a character that may end it.
template <size_t N>
bool namedTagAt(std::string_view line, size_t i, const std::array<std::string_view, N> &names,
                bool slashEnds) {
    size_t end = tagNameEnd(line, i);
    if (end == 0)
        return false;
    std::string_view name = line.substr(i, end - i);
    bool known = std::any_of(names.begin(), names.end(), [&](std::string_view n) {
        return n.size() == name.size() && chars::startsWithNoCase(name, 0, n);
    });
    if (!known)
        return false;
    if (end == line.size() || chars::isWhitespace(line[end]) || line[end] == '>')
        return true;
    return slashEnds && line.substr(end).starts_with("/>");
}

bool containsNoCase(std::string_view line, std::string_view word) {
    for (size_t i = line.find('<'); i != std::string_view::npos; i = line.find('<', i + 1))
        if (chars::startsWithNoCase(line, i, word))
            return true;
    return false;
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

int htmlBlockStart(std::string_view line, bool interruptsParagraph) {
    if (line.size() < 2 || line[0] != '<')
        return 0;
    if (namedTagAt(line, 1, rawTextTagNames, false))
        return 1;
    if (line.starts_with("<!--"))
        return 2;
    if (line[1] == '?')
        return 3;
    if (line.starts_with("<![CDATA["))
        return 5;
    if (line[1] == '!' && line.size() > 2 && isAlpha(line[2]))
        return 4;
    size_t nameAt = line[1] == '/' ? 2 : 1;
    if (namedTagAt(line, nameAt, blockTagNames, true))
        return 6;
    if (interruptsParagraph)
        return 0;
    HtmlScanMemo memo;
    size_t n = line[1] == '/' ? closingTagLength(line, 0) : openTagLength(line, 0, memo);
    if (n == 0 || namedTagAt(line, 1, rawTextTagNames, false))
        return 0;
    return chars::isBlank(line.substr(n)) ? 7 : 0;
}

bool htmlBlockEnds(int kind, std::string_view line) {
    switch (kind) {
    case 1:
        return containsNoCase(line, "</script>") || containsNoCase(line, "</pre>") ||
               containsNoCase(line, "</style>") || containsNoCase(line, "</textarea>");
    case 2:
        return line.find("-->") != std::string_view::npos;
    case 3:
        return line.find("?>") != std::string_view::npos;
    case 4:
        return line.find('>') != std::string_view::npos;
    case 5:
        return line.find("]]>") != std::string_view::npos;
    default:
        return chars::isBlank(line);
    }
}

} // namespace markdown
