// The second pass: the tree of blocks written as an HTML fragment, with inline content converted.
#pragma once

#include <string>

#include "markdown/blocks.hpp"
#include "markdown/references.hpp"

namespace markdown {

void writeHtml(const Document &doc, ReferenceMap &refs, std::string &out);

} // namespace markdown
