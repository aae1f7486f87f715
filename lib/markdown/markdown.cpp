#include "markdown/markdown.hpp"

#include "markdown/block_parser.hpp"
#include "markdown/html_writer.hpp"

#include <cstring>

namespace markdown {
namespace {

// NUL bytes become U+FFFD, as HTML would have it; this is the only change made to the input.
std::string withoutNul(std::string_view text) {
    std::string clean;
    clean.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\0')
            clean += "\xEF\xBF\xBD";
        else
            clean += c;
    }
    return clean;
}

} // namespace

std::string toHtml(std::string_view document) {
    std::string out;
    toHtml(document, out);
    return out;
}

void toHtml(std::string_view document, std::string &out) {
    std::string clean;
    if (std::memchr(document.data(), '\0', document.size()) != nullptr) {
        clean = withoutNul(document);
        document = clean;
    }
    // Room for a typical note up front: a line per 32 bytes, a block per 64, and markup adding half again.
    Document doc;
    doc.lines.reserve(document.size() / 32 + 16);
    doc.blocks.reserve(document.size() / 64 + 16);
    ReferenceMap refs(document.size());
    parseBlocks(document, doc, refs);
    out.reserve(out.size() + document.size() + document.size() / 2 + 64);
    writeHtml(doc, refs, out);
}

} // namespace markdown
