#include "markdown/markdown.hpp"

#include "markdown/block_parser.hpp"
#include "markdown/byte_scan.hpp"
#include "markdown/html_writer.hpp"

#include <algorithm>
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

// At least the number of lines: LF, CR LF and a lone CR each end one. Counted 16 bytes at a time.
size_t lineCount(std::string_view text) {
    const char *data = text.data();
    size_t ends = 1;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= text.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        // Line ends are few in a block, so they are counted one by one.
        for (auto hits = static_cast<unsigned>(_mm_movemask_epi8(scan::equalsAny<'\n', '\r'>(v))); hits != 0;
             hits &= hits - 1)
            ++ends;
    }
#endif
    for (; i < text.size(); ++i)
        ends += data[i] == '\n' || data[i] == '\r';
    return ends;
}

// The text of the lines with half again for escapes, entities and links, and the tags of each block.
// Reference definitions write nothing.
size_t expectedOutputSize(const Document &doc) {
    size_t text = 0;
    for (const Line &line : doc.lines)
        text += line.size;
    text -= std::min(text, doc.definitionBytes);
    return text + text / 2 + doc.blocks.size() * 12 + 64;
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
    // Room up front for every line, and for a block per 64 bytes as in a typical note, but no more blocks
    // than lines: a note of a few long lines makes few. The output is held alongside the blocks, so
    // blocks reserved far beyond those made go back first (cheaply, as few were made).
    Document doc;
    size_t lines = lineCount(document);
    doc.lines.reserve(lines);
    doc.blocks.reserve(std::min(lines, document.size() / 64) + 16);
    MarkupBudget budget(document.size());
    ReferenceMap refs(budget);
    parseBlocks(document, doc, refs, budget);
    if (doc.blocks.capacity() > 2 * doc.blocks.size())
        doc.blocks.shrink_to_fit();
    out.reserve(out.size() + expectedOutputSize(doc));
    writeHtml(doc, refs, out);
}

} // namespace markdown
