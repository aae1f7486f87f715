// Which characters the quoted form leaves as they are: letters, marks, numbers, punctuation, symbols
// and the ASCII space.
#pragma once

namespace watch {

bool isPrintable(char32_t c);

} // namespace watch
