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
    size_t lineEnds = 0; // LF and CR alike, so at least the number of lines less one
    bool cr = false;     // lines may end in CR LF or a lone CR, not only in LF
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
        __m128i cr = scan::equalsAny<'\r'>(v);
        crSeen = _mm_or_si128(crSeen, cr);
        nulSeen = _mm_or_si128(nulSeen, scan::equalsAny<'\0'>(v));
        // Line ends are few in a block, so they are counted one by one.
        for (auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(cr, scan::equalsAny<'\n'>(v))));
             hits != 0; hits &= hits - 1)
            ++census.lineEnds;
    }
    census.cr = _mm_movemask_epi8(crSeen) != 0;
    census.nul = _mm_movemask_epi8(nulSeen) != 0;
#endif
    for (; i < text.size(); ++i) {
        census.lineEnds += data[i] == '\n' || data[i] == '\r';
        census.cr = census.cr || data[i] == '\r';
        census.nul = census.nul || data[i] == '\0';
    }
    return census;
}

// The text of the lines with half again for escapes, entities and links, and the tags of each block but
// the paragraphs of tight items. Reference definitions write nothing.
size_t expectedOutputSize(const Document &doc) {
    size_t text = 0;
    for (const Line &line : doc.lines)
        text += line.size();
    text -= std::min(text, doc.definitionBytes);
    size_t tagged = doc.blocks.size() - doc.untaggedParagraphs;
    return text + text / 2 + tagged * 12 + 64;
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
    // Room up front for every line, as growing copies all made so far and holds both copies at once.
    Document doc;
    doc.lines.reserve(census.lineEnds + 1);
    MarkupBudget budget(document.size());
    ReferenceMap refs(budget);
    parseBlocks(document, census.cr, doc, refs, budget);
    out.reserve(out.size() + expectedOutputSize(doc));
    writeHtml(doc, refs, out);
}

} // namespace markdown
