// The bytes of an inline text that the parser and the smart punctuation must look at, found in one pass
// over the text, so that each later pass jumps from one to the next.
#pragma once

#include "markdown/byte_scan.hpp"

#include <string_view>

namespace markdown {

// The bytes that may begin inline markup, and those the smart punctuation may write as something else.
inline constexpr char markupBytes[] = "\n\\`*_~[]!<:";
inline constexpr char smartBytes[] = "&<>\"'.-(123456789";

struct TextMarks {
    scan::ByteBits specials;   // the bytes that may begin inline markup
    scan::ByteBits candidates; // those writeSmartText may write differently from themselves (and a few more)

    // The ways of marking: the widest the machine has is used; the others are there to be compared with it.
    enum class Way { widest, blocks };

    // Marks the bytes of `text`; returns whether any is special.
    bool mark(std::string_view text, Way way = Way::widest);
};

} // namespace markdown
