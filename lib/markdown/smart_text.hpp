// Text of the document written as HTML: escaping plus the smart punctuation, fraction and dash substitutions.
#pragma once

#include <string>
#include <string_view>

namespace markdown {

// Writes one run of text. `prev` is the last character written before the run (updated on return) and
// `next` the character that follows it in the source, so quotes can tell opening from closing.
void writeSmartText(std::string &out, std::string_view run, char next, char &prev);

// Whether the raw HTML tag `tag` starts (1) or ends (-1) an element whose text the smart punctuation leaves
// as written, as classic smart punctuation does: pre, code, kbd, script, math, samp and style; 0 for any
// other tag.
int verbatimElementTag(std::string_view tag);

} // namespace markdown
