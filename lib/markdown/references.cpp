#include "markdown/references.hpp"

#include "markdown/chars.hpp"
#include "markdown/escape.hpp"
#include "markdown/link_syntax.hpp"

#include <algorithm>
#include <functional>

namespace markdown {
namespace {

// The floor lets a short note link one long address a few thousand times; the multiple keeps a long
// note's uses whole however they are spread.
constexpr size_t budgetFloor = 1 << 20;
constexpr size_t budgetPerDocumentByte = 10;

// Position after the line end that follows only spaces and tabs from `i`, or noMatch.
size_t lineEndAfter(std::string_view text, size_t i) {
    while (i < text.size() && chars::isSpaceOrTab(text[i]))
        ++i;
    if (i == text.size())
        return i;
    return text[i] == '\n' ? i + 1 : noMatch;
}

} // namespace

size_t ReferenceMap::expansionBudget(size_t documentSize) {
    return std::max(budgetFloor, budgetPerDocumentByte * documentSize);
}

size_t ReferenceMap::parseDefinitions(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == '[') {
        size_t end = parseOne(text, pos);
        if (end == noMatch)
            break;
        pos = end;
    }
    return pos;
}

size_t ReferenceMap::parseOne(std::string_view text, size_t pos) {
    std::string_view label, dest, title;
    size_t i = scanLabel(text, pos, label);
    if (i == noMatch || i >= text.size() || text[i] != ':')
        return noMatch;
    i = scanDestination(text, skipWhitespace(text, i + 1), dest);
    if (i == noMatch)
        return noMatch;
    size_t end = lineEndAfter(text, i);
    size_t titleAt = skipWhitespace(text, i);
    if (titleAt > i) {
        size_t afterTitle = scanDefinitionTitle(text, titleAt, title);
        size_t titledEnd = afterTitle == noMatch ? noMatch : lineEndAfter(text, afterTitle);
        if (titledEnd != noMatch)
            end = titledEnd;
        else
            title = {};
    }
    if (end == noMatch)
        return noMatch;
    normalizeLabel(label, key_);
    define(dest, title);
    return end;
}

// The first definition of a label wins.
void ReferenceMap::define(std::string_view destination, std::string_view title) {
    if (slots_.size() < 2 * (entries_.size() + 1))
        grow();
    std::uint32_t &slot = slotOf(key_);
    if (slot != 0)
        return;
    written_.clear();
    writeUrl(written_, destination);
    writeAttribute(written_, title);
    auto at = [&](std::string_view s) {
        auto offset = static_cast<std::uint32_t>(bytes_.size());
        bytes_ += s;
        return offset;
    };
    auto size = [](std::string_view s) { return static_cast<std::uint32_t>(s.size()); };
    entries_.push_back(Entry{at(key_), size(key_), at(destination), size(destination), at(title), size(title),
                             size(written_)});
    slot = static_cast<std::uint32_t>(entries_.size());
}

std::uint32_t &ReferenceMap::slotOf(std::string_view key) {
    size_t mask = slots_.size() - 1;
    for (size_t s = std::hash<std::string_view>{}(key)&mask;; s = (s + 1) & mask) {
        std::uint32_t &slot = slots_[s];
        if (slot == 0)
            return slot;
        const Entry &e = entries_[slot - 1];
        if (view(e.key, e.keyLength) == key)
            return slot;
    }
}

void ReferenceMap::grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, 2 * old.size()), 0);
    for (std::uint32_t index : old)
        if (index != 0) {
            const Entry &e = entries_[index - 1];
            slotOf(view(e.key, e.keyLength)) = index;
        }
}

std::optional<Reference> ReferenceMap::use(std::string_view label) {
    if (entries_.empty())
        return std::nullopt;
    normalizeLabel(label, key_);
    std::uint32_t index = slotOf(key_);
    if (index == 0)
        return std::nullopt;
    const Entry &e = entries_[index - 1];
    if (e.writtenSize > budget_)
        return std::nullopt;
    budget_ -= e.writtenSize;
    return Reference{view(e.destination, e.destinationLength), view(e.title, e.titleLength)};
}

} // namespace markdown
