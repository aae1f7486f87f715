// Strict UTF-8 decoding of one sequence, shared by the console's escaping and the watcher's quoted form.
#pragma once

#include <cstddef>
#include <string_view>

namespace console {

// One decoded sequence; length 0 when the text's first byte starts no valid sequence.
struct Utf8Sequence {
    char32_t c;
    std::size_t length;
};

// Decodes the sequence text starts with (text not empty): no overlong forms, no surrogates, nothing beyond
// U+10FFFF.
Utf8Sequence decodeUtf8(std::string_view text);

} // namespace console
