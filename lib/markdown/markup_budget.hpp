// The share of a document's fragment that its bytes don't pay for one by one: the targets and titles
// that uses of references repeat, and the tags of containers and table cells, which a byte or two of
// markers can open. One budget per document bounds them together; see the README for its size.
#pragma once

#include <algorithm>
#include <cstddef>

namespace markdown {

class MarkupBudget {
public:
    explicit MarkupBudget(size_t documentSize) : left_(std::max(floor, perDocumentByte * documentSize)) {}

    // Takes `bytes` when they are left; otherwise takes nothing, and the markup is not written.
    bool spend(size_t bytes) {
        if (bytes > left_)
            return false;
        left_ -= bytes;
        return true;
    }

private:
    // The floor lets a short note link one long address a few thousand times or nest deeply; the
    // multiple keeps a long note whole however its markup is spread.
    static constexpr size_t floor = 1 << 20;
    static constexpr size_t perDocumentByte = 10;

    size_t left_;
};

} // namespace markdown
