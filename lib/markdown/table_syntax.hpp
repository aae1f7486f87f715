// Pipe table rows: the alignment row and the splitting of a row into cells.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "markdown/blocks.hpp"

namespace markdown {

// Calls `onCell` with each trimmed cell of `row`; "\|" is no separator and a trailing pipe is optional.
// A leading pipe is optional only in a table whose header row has one: without it, a row that begins
// with a pipe begins with an empty cell, so its cells stay in their columns.
template <typename OnCell> void forEachCell(std::string_view row, bool leadingPipe, OnCell &&onCell);

// Whether a row begins with a pipe (after its indentation).
bool hasLeadingPipe(std::string_view row);

size_t countCells(std::string_view row);

// Parses an alignment row such as "| :-- | :-: | --: |"; false if `row` isn't one.
bool parseAlignRow(std::string_view row, std::vector<Align> &aligns);

} // namespace markdown

#include "markdown/byte_scan.hpp"
#include "markdown/chars.hpp"

namespace markdown {

namespace cell_scan {
// The bytes a row is split at or that escape the next one; the rest are passed over 16 at a time.
inline constexpr scan::ByteSet bytes = scan::byteSet("|\\");
#if defined(__SSE2__)
inline __m128i bytesIn(__m128i v) {
    return scan::equalsAny<'|', '\\'>(v);
}
#else
inline int bytesIn(int) {
    return 0;
}
#endif
} // namespace cell_scan

template <typename OnCell> void forEachCell(std::string_view row, bool leadingPipe, OnCell &&onCell) {
    row = chars::trimSpaces(row);
    if (leadingPipe && !row.empty() && row.front() == '|')
        row.remove_prefix(1);
    size_t start = 0;
    for (size_t i = 0; (i = scan::skipOrdinary(row.data(), i, row.size(), cell_scan::bytes,
                                               cell_scan::bytesIn)) < row.size();
         ++i) {
        if (row[i] == '\\') {
            i += i + 1 < row.size() ? 1 : 0;
        } else {
            onCell(chars::trimSpaces(row.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (start < row.size() && !chars::trimSpaces(row.substr(start)).empty())
        onCell(chars::trimSpaces(row.substr(start)));
    else if (start == 0)
        onCell(std::string_view{});
}

} // namespace markdown
