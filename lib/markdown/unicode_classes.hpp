// Unicode white space and punctuation, for the rules that look at a neighbouring character of UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace markdown::chars {

// White space: ASCII white space and general category Zs. Punctuation: ASCII punctuation and the
// categories P* and S*, symbols included as for ASCII ("+", "$"). Everything else, and bytes that are no
// valid UTF-8, is other.
enum class CharClass : std::uint8_t { other, space, punct };

CharClass classOfCodePoint(char32_t cp);

// The class of the character whose encoding begins at `i` (< text.size()).
CharClass classAt(std::string_view text, size_t i);

// The class of the character whose encoding ends just before `i` (> 0).
CharClass classBefore(std::string_view text, size_t i);

} // namespace markdown::chars
