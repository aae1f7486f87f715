// Markdown to HTML fragment conversion: the one entry point of the converter,
// with the dialect and output options fixed.
#pragma once

#include <string>
#include <string_view>

namespace markdown {

// Converts a whole document into an HTML fragment (block elements only).
std::string toHtml(std::string_view document);

// Same, appending to `out` so a caller can reuse one buffer.
void toHtml(std::string_view document, std::string &out);

} // namespace markdown
