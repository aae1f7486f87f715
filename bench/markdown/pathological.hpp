// Inputs built to find super-linear work in a converter, each generated at a requested size.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

struct Family {
    std::string_view name;
    // A document of about `bytes` bytes (never fewer).
    std::string (*generate)(size_t bytes);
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

inline constexpr std::array<Family, 10> families = {{
    {"[ ( nested", nestedBracketsAndParens},
    {"* _ alternating", emphasisAlternation},
    {"> nested quotes", nestedQuotes},
    {"nested list levels", nestedListLevels},
    {"backtick runs", backtickRuns},
    {"unclosed < tags", unclosedTags},
    {"link refs + uses", manyReferences},
    {"table, wide", wideTable},
    {"emphasis in quotes", emphasisInDeepQuotes},
    {"blank lines, lists", blankLinesInNestedLists},
}};

} // namespace bench
