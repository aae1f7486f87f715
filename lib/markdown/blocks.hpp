// The block structure of a document: the tree of containers and leaves with their lines of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace markdown {

enum class BlockKind : std::uint8_t {
    Document,
    Quote,
    List,
    Item,
    DefinitionList,
    Term, // each line is one term
    Definition,
    Paragraph,
    Heading,
    Rule,
    IndentedCode,
    FencedCode,
    Html,
    Table, // first line the header row, the rest body rows
};

enum class Align : std::uint8_t { None, Left, Center, Right };

// What ends a raw HTML block. A classic element runs, blank lines included, to the first line that ends in
// its end tag and is indented no more than its start tag; a later one to the next blank line; the others
// to the line that holds their terminator.
enum class HtmlBlockKind : std::uint8_t {
    Element,     // the start tag of a classic block-level element
    ToBlankLine, // a start or end tag of a block-level element of later HTML
    VoidElement, // a block-level element without content (<hr>): to the line where its tag closes
    Comment,     // "-->"
    Processing,  // "?>"
    Declaration, // ">"
    Cdata,       // "]]>"
};

// A line's content as a leaf received it; `pad` counts spaces left over from a partly consumed tab. Held
// as a pointer and a 32-bit size (notes are far below 4 GiB), so that a line takes 16 bytes, not 24.
struct Line {
    Line(std::string_view text, std::uint8_t pad = 0)
        : data(text.data()), size(static_cast<std::uint32_t>(text.size())), pad(pad) {}

    std::string_view text() const { return {data, size}; }

    const char *data;
    std::uint32_t size;
    std::uint8_t pad;
};

inline constexpr std::uint32_t noBlock = static_cast<std::uint32_t>(-1);
inline constexpr std::uint32_t noInfo = static_cast<std::uint32_t>(-1);

// A note makes a block per 50 or so of its bytes, so the few texts blocks have are kept aside, and a
// block takes 68 bytes. (Flags as bits made it 60 but the parse slower.)
struct Block {
    BlockKind kind = BlockKind::Document;
    bool open = true;
    bool lastLineBlank = false;
    bool tight = true;        // lists and definition lists
    bool ordered = false;     // lists
    bool removed = false;     // a paragraph that held only reference definitions
    bool leadingPipe = false; // tables: the header row begins with "|", so every row's first one is optional
    char marker = 0;          // list bullet or delimiter; fence character
    std::uint8_t level = 0;   // heading level
    std::uint8_t depth = 0;   // place in the chain of open blocks while open (the document is at 0)
    std::uint8_t markerIndent = 0;  // items: columns before the marker; lines indented no more leave it
    std::uint8_t contentIndent = 0; // definitions: columns their content is indented (at most 5)
    HtmlBlockKind htmlKind = HtmlBlockKind::Element;
    std::uint32_t parent = noBlock, firstChild = noBlock, lastChild = noBlock, next = noBlock, prev = noBlock;
    std::uint32_t lineBegin = 0, lineEnd = 0;  // leaves: range in Document::lines
    std::uint32_t idRepeat = 0;                // headings: earlier headings with the same id
    std::uint32_t alignBegin = 0, columns = 0; // tables: range in Document::aligns
    std::uint32_t resumeChild = noBlock;       // lists: where the tightness check resumes
    std::uint32_t lazyFrom = noBlock;          // paragraphs: first of the lazy lines at its end
    std::uint32_t info = noInfo;               // fence info string, heading id: the index in Document::infos
};

struct Document {
    std::vector<Block> blocks; // blocks[0] is the document
    std::vector<Line> lines;
    std::vector<Align> aligns;
    std::vector<std::string_view> infos;
    size_t definitionBytes = 0; // of the text, taken by reference definitions, which write nothing

    std::string_view infoOf(const Block &b) const {
        return b.info == noInfo ? std::string_view{} : infos[b.info];
    }

    // Lines [begin, end) as one text: a view of the note itself when only line feeds stand between them,
    // so a long paragraph isn't copied; otherwise joined into `joined`, each line ended by a line feed.
    std::string_view linesText(std::uint32_t begin, std::uint32_t end, std::string &joined) const {
        if (begin == end)
            return {};
        const Line *first = &lines[begin], *last = &lines[end - 1];
        bool contiguous = true;
        for (const Line *l = first; l < last && contiguous; ++l)
            contiguous = l[1].data == l->data + l->size + 1 && l->data[l->size] == '\n';
        if (contiguous)
            return {first->data, static_cast<size_t>(last->data + last->size - first->data)};
        joined.clear();
        for (const Line *l = first; l <= last; ++l) {
            joined += l->text();
            joined += '\n';
        }
        return joined;
    }
};

} // namespace markdown
