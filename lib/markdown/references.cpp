#include "markdown/references.hpp"

#include "markdown/byte_scan.hpp"
#include "markdown/chars.hpp"
#include "markdown/escape.hpp"
#include "markdown/link_syntax.hpp"

#include <algorithm>
#include <cstdint>

namespace markdown {
namespace {

constexpr std::uint32_t unmeasured = UINT32_MAX;

// FNV-1a, as labels are short; the table keeps each hash, so growing it hashes no key again.
std::uint32_t hashOf(std::string_view key) {
    std::uint32_t h = 2166136261u;
    for (char c : key)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// Position after the line end that follows only spaces and tabs from `i`, or noMatch.
size_t lineEndAfter(std::string_view text, size_t i) {
    while (i < text.size() && chars::isSpaceOrTab(text[i]))
        ++i;
    if (i == text.size())
        return i;
    return text[i] == '\n' ? i + 1 : noMatch;
}

// Whether `label` is its own key: no white space to trim or fold, no upper case to lower.
bool isKey(std::string_view label) {
    bool plain = true;
    for (char c : label)
        plain &= !chars::isWhitespace(c) && !(c >= 'A' && c <= 'Z');
    return plain;
}

} // namespace

size_t ReferenceMap::parseDefinitions(std::string_view text) {
    unreserved_ = text;
    size_t pos = 0;
    while (pos < text.size() && text[pos] == '[') {
        size_t end = parseOne(text, pos);
        if (end == noMatch)
            break;
        pos = end;
    }
    unreserved_ = {};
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
    define(keyFor(label), dest, title);
    return end;
}

// Definitions from `text` add at most its bytes and one entry per line: room for them at once, so a
// paragraph of thousands of definitions isn't stored in buffers grown to twice what they hold.
void ReferenceMap::makeRoomFor(std::string_view text) {
    auto reserve = [](auto &buffer, size_t more) {
        if (buffer.capacity() - buffer.size() < more)
            buffer.reserve(std::max(buffer.size() + more, buffer.capacity() + buffer.capacity() / 2));
    };
    reserve(bytes_, text.size());
    reserve(entries_, scan::lineFeeds(text) + 1);
}

// The first definition of a label wins.
void ReferenceMap::define(std::string_view key, std::string_view destination, std::string_view title) {
    if (4 * (entries_.size() + 1) > 3 * slots_.size())
        grow();
    std::uint32_t hash = hashOf(key);
    Slot &slot = slotOf(key, hash);
    if (slot.entry != 0)
        return;
    if (!unreserved_.empty()) {
        makeRoomFor(unreserved_);
        unreserved_ = {};
    }
    auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_ += key;
    bytes_ += destination;
    bytes_ += title;
    entries_.push_back(Entry{at, static_cast<std::uint16_t>(key.size()),
                             static_cast<std::uint32_t>(destination.size()),
                             static_cast<std::uint32_t>(title.size()), unmeasured});
    slot = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
}

std::string_view ReferenceMap::keyFor(std::string_view label) {
    if (isKey(label))
        return label;
    normalizeLabel(label, key_);
    return key_;
}

ReferenceMap::Slot &ReferenceMap::slotOf(std::string_view key, std::uint32_t hash) {
    size_t mask = slots_.size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        Slot &slot = slots_[s];
        if (slot.entry == 0)
            return slot;
        const Entry &e = entries_[slot.entry - 1];
        if (slot.hash == hash && keyOf(e) == key)
            return slot;
    }
}

void ReferenceMap::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, 2 * old.size()), Slot{0, 0});
    size_t mask = slots_.size() - 1;
    for (const Slot &slot : old) {
        if (slot.entry == 0)
            continue;
        size_t s = slot.hash & mask;
        while (slots_[s].entry != 0)
            s = (s + 1) & mask;
        slots_[s] = slot;
    }
}

std::optional<Reference> ReferenceMap::use(std::string_view label) {
    if (entries_.empty())
        return std::nullopt;
    std::string_view key = keyFor(label);
    std::uint32_t index = slotOf(key, hashOf(key)).entry;
    if (index == 0)
        return std::nullopt;
    Entry &e = entries_[index - 1];
    Reference ref{view(e.at + e.keyLength, e.destinationLength),
                  view(e.at + e.keyLength + e.destinationLength, e.titleLength)};
    if (e.writtenSize == unmeasured) {
        written_.clear();
        writeUrl(written_, ref.destination);
        writeAttribute(written_, ref.title);
        e.writtenSize = static_cast<std::uint32_t>(std::min<size_t>(written_.size(), unmeasured - 1));
    }
    if (!budget_.spend(e.writtenSize))
        return std::nullopt;
    return ref;
}

} // namespace markdown
