#include "markdown/markdown.hpp"

#include "markdown/block_parser.hpp"
#include "markdown/byte_scan.hpp"
#include "markdown/html_writer.hpp"

#include <algorithm>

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

// What one pass over the bytes tells before the document is parsed.
struct ByteCensus {
    bool cr = false; // lines may end in CR LF or a lone CR, not only in LF
    bool nul = false;
};

// Taken 16 bytes at a time, as the document is read once here instead of once per question.
ByteCensus censusOf(std::string_view text) {
    const char *data = text.data();
    ByteCensus census;
    size_t i = 0;
#if defined(__SSE2__)
    __m128i crSeen = _mm_setzero_si128(), nulSeen = _mm_setzero_si128();
    for (; i + 16 <= text.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        crSeen = _mm_or_si128(crSeen, scan::equalsAny<'\r'>(v));
        nulSeen = _mm_or_si128(nulSeen, scan::equalsAny<'\0'>(v));
    }
    census.cr = _mm_movemask_epi8(crSeen) != 0;
    census.nul = _mm_movemask_epi8(nulSeen) != 0;
#endif
    for (; i < text.size(); ++i) {
        census.cr = census.cr || data[i] == '\r';
        census.nul = census.nul || data[i] == '\0';
    }
    return census;
}

// The tags the writer puts around a block of each kind, and its text: a leaf's lines with the line ends
// between them, and for the text it converts half again for escapes, entities and links; code and raw HTML
// end each line. Near the size written, so that the output is neither copied as it grows nor held several
// times over: a note of one block per line writes mostly tags.
size_t expectedSize(const Document &doc, const Block &b, std::uint32_t id) {
    switch (b.kind) {
    case BlockKind::Document:
        return 0;
    case BlockKind::Quote:
        return std::string_view("<blockquote>\n</blockquote>\n").size();
    case BlockKind::List:
    case BlockKind::DefinitionList:
        return std::string_view("<ul>\n</ul>\n").size();
    case BlockKind::Item:
    case BlockKind::Definition:
        return std::string_view("<li></li>\n").size();
    case BlockKind::Rule:
        return std::string_view("<hr />\n").size();
    default:
        break;
    }
    size_t lines = b.lineEnd - b.lineBegin, text = lines;
    for (std::uint32_t i = b.lineBegin; i < b.lineEnd; ++i)
        text += doc.lines[i].size() + doc.lines[i].pad();
    size_t converted = text + text / 2;
    switch (b.kind) {
    case BlockKind::Html:
        return text;
    case BlockKind::IndentedCode:
    case BlockKind::FencedCode:
        return converted + std::string_view("<pre><code></code></pre>\n").size();
    default:
        break;
    }
    converted -= std::min<size_t>(converted, 1); // no line end after the last line
    switch (b.kind) {
    case BlockKind::Term:
        return converted + lines * std::string_view("<dt></dt>\n").size();
    case BlockKind::Heading:
        return converted + std::string_view("<h1></h1>\n").size();
    case BlockKind::Table: {
        // Cells as the writer fills them: those of each row up to the columns, and as many more as the
        // table has bytes.
        const BlockExtra *shape = doc.extraOf(id);
        size_t columns = shape == nullptr ? 0 : shape->size;
        size_t cells = std::min(lines * columns, 2 * text + lines);
        return converted +
               std::string_view("<table>\n<thead>\n</thead>\n<tbody>\n</tbody>\n</table>\n").size() +
               lines * std::string_view("<tr>\n</tr>\n").size() +
               cells * std::string_view("<td align=\"center\"></td>\n").size();
    }
    default: // paragraphs; those of tight items write no tags, which the caller takes off
        return b.removed ? 0 : converted + std::string_view("<p></p>\n").size();
    }
}

size_t expectedOutputSize(const Document &doc) {
    size_t size = 64;
    for (std::uint32_t id = 0; id < doc.blocks.size(); ++id)
        size += expectedSize(doc, doc.blocks[id], id);
    // A heading's id attribute with its number, a fence's class (a table's count of columns is counted too).
    for (const BlockExtra &extra : doc.extras)
        size += std::max(std::string_view(" id=\"-4294967295\"").size(),
                         std::string_view(" class=\"language-\"").size()) +
                extra.size;
    return size - std::min(size, doc.untaggedParagraphs * std::string_view("<p></p>\n").size());
}

} // namespace

std::string toHtml(std::string_view document) {
    std::string out;
    toHtml(document, out);
    return out;
}

void toHtml(std::string_view document, std::string &out) {
    ByteCensus census = censusOf(document);
    std::string clean;
    if (census.nul) {
        clean = withoutNul(document);
        document = clean;
    }
    Document doc;
    MarkupBudget budget(document.size());
    ReferenceMap refs(budget);
    parseBlocks(document, census.cr, doc, refs, budget);
    out.reserve(out.size() + expectedOutputSize(doc));
    writeHtml(doc, refs, out);
}

} // namespace markdown
