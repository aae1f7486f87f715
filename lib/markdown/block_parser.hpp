// The first pass over a document: lines into the tree of blocks, collecting link reference definitions.
#pragma once

#include <string_view>

#include "markdown/blocks.hpp"
#include "markdown/markup_budget.hpp"
#include "markdown/references.hpp"

namespace markdown {

// Parses `text` (no NUL bytes) into `doc`; the views in `doc` point into `text`. Lines end in LF, and
// also in CR LF or a lone CR when `hasCr` says the text holds a CR. The containers and table rows opened
// are paid from `budget`.
void parseBlocks(std::string_view text, bool hasCr, Document &doc, ReferenceMap &refs, MarkupBudget &budget);

} // namespace markdown
