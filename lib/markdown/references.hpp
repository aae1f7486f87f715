// Link reference definitions: parsing them from the start of a paragraph, and looking them up by label
// with what their uses write paid from the document's markup budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/markup_budget.hpp"

namespace markdown {

struct Reference {
    std::string_view destination; // raw: escapes are resolved when written
    std::string_view title;
};

class ReferenceMap {
public:
    explicit ReferenceMap(MarkupBudget &budget) : budget_(budget) {}

    // Parses the definitions at the start of `text`; returns how many bytes they take (whole lines).
    size_t parseDefinitions(std::string_view text);
    bool empty() const { return entries_.empty(); }

    // The definition of `label`, taking what writing it costs from the document's budget; none when
    // the label is undefined or the budget can no longer pay for it. Valid until the next definition.
    std::optional<Reference> use(std::string_view label);

private:
    // The label key, target and title lie one after the other in bytes_, from `at`.
    struct Entry {
        std::uint32_t at;
        std::uint16_t keyLength; // labels are at most 999 bytes
        std::uint32_t destinationLength, titleLength;
        std::uint32_t writtenSize; // the target and title as the writer escapes them, once first used
    };
    struct Slot {
        std::uint32_t hash;
        std::uint32_t entry; // index + 1, 0 when empty
    };

    size_t parseOne(std::string_view text, size_t pos);
    // The key a label is looked up by, and its hash.
    struct Key {
        std::string_view text;
        std::uint32_t hash;
    };

    void define(Key key, std::string_view destination, std::string_view title);
    // The key of `label`: the label itself when it needs no normalizing, else key_.
    Key keyFor(std::string_view label);
    void makeRoomFor(std::string_view text);
    // The slot of `key` in slots_: the one holding it, or the empty one where it belongs.
    Slot &slotOf(std::string_view key, std::uint32_t hash);
    void grow();
    size_t writtenSize(const Reference &ref);
    std::string_view view(size_t at, size_t length) const { return {bytes_.data() + at, length}; }
    std::string_view keyOf(const Entry &e) const { return view(e.at, e.keyLength); }

    MarkupBudget &budget_;
    std::string bytes_;
    std::vector<Entry> entries_;
    std::vector<Slot> slots_; // open addressing
    std::string key_, written_;
    std::string_view unreserved_; // the text being parsed, until room is made for its definitions
};

} // namespace markdown
