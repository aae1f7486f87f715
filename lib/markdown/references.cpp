#include "markdown/references.hpp"

#include "markdown/byte_scan.hpp"
#include "markdown/chars.hpp"
#include "markdown/escape.hpp"
#include "markdown/link_syntax.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace markdown {
namespace {

constexpr std::uint32_t unmeasured = UINT32_MAX;

// FNV-1a, as labels are short; the table keeps each hash, so growing it hashes no key again.
constexpr std::uint32_t hashBasis = 2166136261u, hashPrime = 16777619u;

std::uint32_t hashOf(std::string_view key) {
    std::uint32_t h = hashBasis;
    for (char c : key)
        h = (h ^ static_cast<unsigned char>(c)) * hashPrime;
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

// The bytes a label's key doesn't hold as they are: white space to trim or fold, upper case to lower.
constexpr std::array<bool, 256> foldedBytes = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view(" \t\n\r\f\v"))
        t[static_cast<unsigned char>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[static_cast<size_t>(c)] = true;
    return t;
}();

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
void ReferenceMap::define(Key key, std::string_view destination, std::string_view title) {
    if (4 * (entries_.size() + 1) > 3 * slots_.size())
        grow();
    Slot &slot = slotOf(key.text, key.hash);
    if (slot.entry != 0)
        return;
    if (!unreserved_.empty()) {
        makeRoomFor(unreserved_);
        unreserved_ = {};
    }
    auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_ += key.text;
    bytes_ += destination;
    if (!title.empty())
        bytes_ += title;
    entries_.push_back(Entry{at, static_cast<std::uint16_t>(key.text.size()),
                             static_cast<std::uint32_t>(destination.size()),
                             static_cast<std::uint32_t>(title.size()), unmeasured});
    slot = Slot{key.hash, static_cast<std::uint32_t>(entries_.size())};
}

// Most labels are their own key: they are hashed as they are checked, and not copied.
ReferenceMap::Key ReferenceMap::keyFor(std::string_view label) {
    std::uint32_t h = hashBasis;
    bool folded = false;
    for (char c : label) {
        auto byte = static_cast<unsigned char>(c);
        folded |= foldedBytes[byte];
        h = (h ^ byte) * hashPrime;
    }
    if (!folded)
        return {label, h};
    normalizeLabel(label, key_);
    return {key_, hashOf(key_)};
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

// What the writer writes of the target and title of `ref`: most are written as they are, and need no
// writing to be measured.
size_t ReferenceMap::writtenSize(const Reference &ref) {
    if (urlWrittenAsIs(ref.destination) && attributeWrittenAsIs(ref.title))
        return ref.destination.size() + ref.title.size();
    written_.clear();
    writeUrl(written_, ref.destination);
    writeAttribute(written_, ref.title);
    return written_.size();
}

std::optional<Reference> ReferenceMap::use(std::string_view label) {
    if (entries_.empty())
        return std::nullopt;
    Key key = keyFor(label);
    std::uint32_t index = slotOf(key.text, key.hash).entry;
    if (index == 0)
        return std::nullopt;
    Entry &e = entries_[index - 1];
    Reference ref{view(e.at + e.keyLength, e.destinationLength),
                  view(e.at + e.keyLength + e.destinationLength, e.titleLength)};
    if (e.writtenSize == unmeasured)
        e.writtenSize = static_cast<std::uint32_t>(std::min<size_t>(writtenSize(ref), unmeasured - 1));
    if (!budget_.spend(e.writtenSize))
        return std::nullopt;
    return ref;
}

} // namespace markdown
