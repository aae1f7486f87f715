/*
 * Recognizes the rows of pipe tables and reads column alignments, leaving the splitting into cells
 * to forEachCell, so that counting and alignment parsing agree on what a cell is.
 */
#include "markdown/table_syntax.hpp"

namespace markdown {

bool hasLeadingPipe(std::string_view row) {
    row = chars::trimSpaces(row);
    return !row.empty() && row.front() == '|';
}

// An empty row counts as one cell, since forEachCell reports a single empty one.
size_t countCells(std::string_view row) {
    size_t n = 0;
    forEachCell(row, true, [&](std::string_view) { ++n; });
    return n;
}

bool parseAlignRow(std::string_view row, std::vector<Align> &aligns) {
    if (row.find('|') == std::string_view::npos)
        return false;
    aligns.clear();
    bool valid = true;
    forEachCell(row, true, [&](std::string_view cell) {
        bool left = !cell.empty() && cell.front() == ':';
        // A lone ":" counts only as a left colon, which leaves no dashes and makes the row
        // invalid.
        bool right = cell.size() > 1 && cell.back() == ':';
        std::string_view dashes = cell.substr(left ? 1 : 0, cell.size() - (left ? 1 : 0) - (right ? 1 : 0));
        if (dashes.empty() || dashes.find_first_not_of('-') != std::string_view::npos)
            valid = false;
        aligns.push_back(left && right ? Align::Center
                         : left        ? Align::Left
                         : right       ? Align::Right
                                       : Align::None);
    });
    return valid && !aligns.empty();
}

} // namespace markdown
