// Each family repeats one unit until the size is reached; the shapes are the classic traps for
// backtracking and rescanning in Markdown parsers.
#include "pathological.hpp"

namespace bench {

namespace {

// Deep enough to find work per level, shallow enough that every level is still a list to a parser
// that stops nesting somewhere past the depth of real notes.
constexpr size_t listDepth = 50;

std::string repeatUntil(std::string_view unit, size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += unit;
    return text;
}

// Each line one level deeper than the one before, starting again at the top after `depth` levels.
std::string indentedLines(size_t bytes, size_t depth, std::string_view line) {
    std::string text;
    for (size_t level = 0; text.size() < bytes; level = (level + 1) % depth) {
        text.append(level, '\t');
        text += line;
    }
    return text;
}

} // namespace

// Every "[" and "(" opens and none closes: 50,000 of each at 100 KB.
std::string nestedBracketsAndParens(size_t bytes) {
    return repeatUntil("[(", bytes);
}

// Delimiter runs that could each open or close, and never match in kind.
std::string emphasisAlternation(size_t bytes) {
    return repeatUntil("*_", bytes);
}

// One quote inside the other, 10,000 deep at 10 KB, with a line of text at the bottom.
std::string nestedQuotes(size_t bytes) {
    return std::string(bytes, '>') + " text\n";
}

// A list 50 levels deep, then back to the top, again and again.
std::string nestedListLevels(size_t bytes) {
    return indentedLines(bytes, listDepth, "- item\n");
}

// Runs of 1, 2, 3... backticks, no two of the same length, so no code span ever closes.
std::string backtickRuns(size_t bytes) {
    std::string text;
    for (size_t run = 1; text.size() < bytes; ++run) {
        text.append(run, '`');
        text += " x ";
    }
    return text;
}

// Tag openings whose ">" never comes.
std::string unclosedTags(size_t bytes) {
    return repeatUntil("<a href=x ", bytes);
}

// Half the bytes define references, half use each of them once.
std::string manyReferences(size_t bytes) {
    std::string definitions;
    std::string uses;
    for (size_t n = 0; definitions.size() + uses.size() < bytes; ++n) {
        std::string label = "ref" + std::to_string(n);
        definitions += "[" + label + "]: http://example.com/" + std::to_string(n) + "\n";
        uses += "[" + label + "] ";
    }
    return definitions + "\n" + uses + "\n";
}

// A header, an alignment row and one body row, with as many columns as fit: 10,000 at about 60 KB.
std::string wideTable(size_t bytes) {
    size_t columns = bytes / 6 + 1;
    std::string text;
    for (std::string_view cell : {"|a", "|-", "|b"}) {
        for (size_t column = 0; column < columns; ++column)
            text += cell;
        text += "|\n";
    }
    return text;
}

// A paragraph 50 quotes deep whose lines keep opening emphasis, then as many lines close it all.
std::string emphasisInDeepQuotes(size_t bytes) {
    const std::string quotes(50, '>');
    const std::string opening = quotes + " *a _b **c __d\n";
    const std::string closing = quotes + " d__ c** b_ a*\n";
    size_t lines = bytes / (opening.size() + closing.size()) + 1;
    std::string text;
    for (size_t line = 0; line < lines; ++line)
        text += opening;
    for (size_t line = 0; line < lines; ++line)
        text += closing;
    return text;
}

// The same deep list with a blank line after every item, so each level is loose.
std::string blankLinesInNestedLists(size_t bytes) {
    return indentedLines(bytes, listDepth, "- item\n\n");
}

// "# a", a heading of one letter on every line.
std::string headingPerLine(size_t bytes) {
    return repeatUntil("# a\n", bytes);
}

// "a" underlined with "=", a heading every two lines.
std::string underlinedHeadingPerLine(size_t bytes) {
    return repeatUntil("a\n=\n", bytes);
}

// One list whose items are a letter each.
std::string listItemPerLine(size_t bytes) {
    return repeatUntil("- a\n", bytes);
}

// One quote whose every line is a quote line.
std::string quoteLinePerLine(size_t bytes) {
    return repeatUntil("> a\n", bytes);
}

// One quote of one-letter paragraphs, a blank line between them.
std::string quotedParagraphPerLine(size_t bytes) {
    return repeatUntil(">a\n\n", bytes);
}

// "a" then a blank line: a paragraph every three bytes.
std::string paragraphPerLine(size_t bytes) {
    return repeatUntil("a\n\n", bytes);
}

// One paragraph of one-letter lines: a line every two bytes.
std::string paragraphOfShortLines(size_t bytes) {
    return repeatUntil("a\n", bytes);
}

// One numbered list whose items are a letter each.
std::string numberedItemPerLine(size_t bytes) {
    return repeatUntil("1. a\n", bytes);
}

// Items of one letter, each holding a list of one item of one letter.
std::string nestedItemPerLine(size_t bytes) {
    return repeatUntil("- a\n  - b\n", bytes);
}

// A term and its definition every two lines, all in one definition list.
std::string definitionPerLine(size_t bytes) {
    return repeatUntil("a\n: b\n", bytes);
}

std::string rulePerLine(size_t bytes) {
    return repeatUntil("***\n", bytes);
}

// A raw HTML block on every line.
std::string htmlBlockPerLine(size_t bytes) {
    return repeatUntil("<hr>\n", bytes);
}

// An empty fenced code block every two lines.
std::string fencePerLine(size_t bytes) {
    return repeatUntil("```\n```\n", bytes);
}

// A heading with the same id on every line, so each is numbered.
std::string headingWithIdPerLine(size_t bytes) {
    return repeatUntil("# a {#b}\n", bytes);
}

// A table of one column with a row on every line.
std::string tableRowPerLine(size_t bytes) {
    return "|a|\n|-|\n" + repeatUntil("|a|\n", bytes);
}

// A reference definition on every line and nothing else, so the note writes nothing.
std::string referenceDefinitionPerLine(size_t bytes) {
    return repeatUntil("[a]:b\n", bytes);
}

} // namespace bench
