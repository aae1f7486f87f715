// Text of the document written as HTML: escaping plus the smart punctuation, fraction and dash substitutions.
#pragma once

#include "markdown/byte_scan.hpp"

#include <string>
#include <string_view>

namespace markdown {

// writeSmartText from the run's first candidate, at `first`.
void writeSmartTextFrom(std::string &out, std::string_view text, size_t begin, size_t end, size_t first,
                        char &prev, const scan::ByteBits &candidates);

// Writes the run of `text` from `begin` to `end`, whose bytes that may be written differently from
// themselves are marked in `candidates` (TextMarks::candidates). `prev` is the last character written
// before the run (updated on return); with the byte after the run it tells opening quotes from closing.
inline void writeSmartText(std::string &out, std::string_view text, size_t begin, size_t end, char &prev,
                           const scan::ByteBits &candidates) {
    // Most runs hold no candidate and are copied as they are.
    if (size_t first = candidates.next(begin, end); first < end) {
        writeSmartTextFrom(out, text, begin, end, first, prev, candidates);
    } else if (begin < end) {
        out.append(text.data() + begin, end - begin);
        prev = text[end - 1];
    }
}

// Whether the raw HTML tag `tag` starts (1) or ends (-1) an element whose text the smart punctuation leaves
// as written, as classic smart punctuation does: pre, code, kbd, script, math, samp and style; 0 for any
// other tag.
int verbatimElementTag(std::string_view tag);

} // namespace markdown
