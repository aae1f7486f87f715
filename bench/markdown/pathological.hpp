// Inputs built to find super-linear work in a converter, each generated at a requested size.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

struct Family {
    std::string_view name; // as the table shows it
    std::string_view key;  // as --family takes it
    // A document of about `bytes` bytes (never fewer).
    std::string (*generate)(size_t bytes);
    // The most the conversion's peak heap may be, as a multiple of input + output.
    double heapBound = 3;
};

std::string nestedBracketsAndParens(size_t bytes);
std::string emphasisAlternation(size_t bytes);
std::string nestedQuotes(size_t bytes);
std::string nestedListLevels(size_t bytes);
std::string backtickRuns(size_t bytes);
std::string unclosedTags(size_t bytes);
std::string manyReferences(size_t bytes);
std::string wideTable(size_t bytes);
std::string emphasisInDeepQuotes(size_t bytes);
std::string blankLinesInNestedLists(size_t bytes);
std::string headingPerLine(size_t bytes);
std::string underlinedHeadingPerLine(size_t bytes);
std::string listItemPerLine(size_t bytes);
std::string quoteLinePerLine(size_t bytes);
std::string quotedParagraphPerLine(size_t bytes);
std::string paragraphPerLine(size_t bytes);
std::string paragraphOfShortLines(size_t bytes);
std::string numberedItemPerLine(size_t bytes);
std::string nestedItemPerLine(size_t bytes);
std::string definitionPerLine(size_t bytes);
std::string rulePerLine(size_t bytes);
std::string htmlBlockPerLine(size_t bytes);
std::string fencePerLine(size_t bytes);
std::string headingWithIdPerLine(size_t bytes);
std::string tableRowPerLine(size_t bytes);
std::string referenceDefinitionPerLine(size_t bytes);

inline constexpr std::array<Family, 26> families = {{
    {"[ ( nested", "brackets", nestedBracketsAndParens},
    {"* _ alternating", "emphasis-runs", emphasisAlternation},
    {"> nested quotes", "deep-quotes", nestedQuotes},
    {"nested list levels", "deep-lists", nestedListLevels},
    {"backtick runs", "backticks", backtickRuns},
    {"unclosed < tags", "unclosed-tags", unclosedTags},
    {"link refs + uses", "references", manyReferences},
    {"table, wide", "wide-table", wideTable},
    {"emphasis in quotes", "quoted-emphasis", emphasisInDeepQuotes},
    {"blank lines, lists", "loose-deep-lists", blankLinesInNestedLists},
    // A block every 4 bytes: the parse's records per block against the few bytes each writes.
    {"heading per line", "headings", headingPerLine, 4},
    {"underlined headings", "underlined-headings", underlinedHeadingPerLine, 4},
    {"list item per line", "list-items", listItemPerLine, 4},
    {"quote line per line", "quote-lines", quoteLinePerLine, 4},
    {"quoted paragraphs", "quoted-paragraphs", quotedParagraphPerLine, 4},
    {"paragraph per line", "paragraphs", paragraphPerLine, 4},
    {"paragraph, short lines", "short-lines", paragraphOfShortLines, 4},
    {"numbered item per line", "numbered-items", numberedItemPerLine, 4},
    {"nested item per line", "nested-items", nestedItemPerLine, 4},
    {"definition per line", "definitions", definitionPerLine, 4},
    {"rule per line", "rules", rulePerLine, 4},
    {"HTML block per line", "html-blocks", htmlBlockPerLine, 4},
    {"fence per line", "fences", fencePerLine, 4},
    {"heading id per line", "heading-ids", headingWithIdPerLine, 4},
    {"table row per line", "table-rows", tableRowPerLine, 4},
    {"reference per line", "reference-definitions", referenceDefinitionPerLine, 4},
}};

} // namespace bench
