#include "markdown/references.hpp"

#include "markdown/chars.hpp"
#include "markdown/link_syntax.hpp"

namespace markdown {
namespace {

// Position after the line end that follows only spaces and tabs from `i`, or noMatch.
size_t lineEndAfter(std::string_view text, size_t i) {
    while (i < text.size() && chars::isSpaceOrTab(text[i]))
        ++i;
    if (i == text.size())
        return i;
    return text[i] == '\n' ? i + 1 : noMatch;
}

} // namespace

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
    TitleScanMemo memo;
    if (titleAt > i) {
        size_t afterTitle = scanTitle(text, titleAt, title, memo);
        size_t titledEnd = afterTitle == noMatch ? noMatch : lineEndAfter(text, afterTitle);
        if (titledEnd != noMatch)
            end = titledEnd;
        else
            title = {};
    }
    if (end == noMatch)
        return noMatch;
    normalizeLabel(label, key_);
    map_.try_emplace(key_, Reference{std::string(dest), std::string(title)});
    return end;
}

const Reference *ReferenceMap::find(std::string_view label) {
    normalizeLabel(label, key_);
    auto it = map_.find(key_);
    return it == map_.end() ? nullptr : &it->second;
}

} // namespace markdown
