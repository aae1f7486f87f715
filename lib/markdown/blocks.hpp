// The block structure of a document: the tree of containers and leaves with their lines of text.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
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

// A line's content as a leaf received it: where it begins in the note and its size, with `pad`, the spaces
// left over from a partly consumed tab (1 to 3), in the two top bits of the size, so that a line takes 8
// bytes. Notes are far below 4 GiB and their lines below 1 GiB.
struct Line {
    Line(std::uint32_t begin, size_t size, std::uint8_t pad)
        : begin(begin),
          sizeAndPad(static_cast<std::uint32_t>(size) | static_cast<std::uint32_t>(pad) << padShift) {}

    std::uint32_t size() const { return sizeAndPad & ((1u << padShift) - 1); }
    std::uint8_t pad() const { return static_cast<std::uint8_t>(sizeAndPad >> padShift); }
    std::uint32_t end() const { return begin + size(); }

    static constexpr unsigned padShift = 30;
    std::uint32_t begin;
    std::uint32_t sizeAndPad;
};

inline constexpr std::uint32_t noBlock = static_cast<std::uint32_t>(-1);
inline constexpr std::uint32_t noExtra = static_cast<std::uint32_t>(-1);

// What few blocks have is kept aside, so that a block takes 48 bytes: a note of one heading or item per
// line makes a block for every few bytes. (Flags as bits made it smaller but the parse slower.)
struct Block {
    BlockKind kind = BlockKind::Document;
    bool open = true;
    bool lastLineBlank = false;
    bool tight = true;              // lists and definition lists
    bool ordered = false;           // lists
    bool removed = false;           // a paragraph that held only reference definitions
    char marker = 0;                // list bullet or delimiter; fence character
    std::uint8_t level = 0;         // heading level
    std::uint8_t depth = 0;         // place in the chain of open blocks while open (the document is at 0)
    std::uint8_t markerIndent = 0;  // items: columns before the marker; lines indented no more leave it
    std::uint8_t contentIndent = 0; // definitions: columns their content is indented (at most 5)
    HtmlBlockKind htmlKind = HtmlBlockKind::Element;
    std::uint32_t parent = noBlock, firstChild = noBlock, lastChild = noBlock, next = noBlock, prev = noBlock;
    std::uint32_t lineBegin = 0, lineEnd = 0; // leaves: range in Document::lines
    std::uint32_t lazyFrom = noBlock;         // paragraphs: first of the lazy lines at its end
    std::uint32_t extra = noExtra;            // the index in Document::extras
};
static_assert(sizeof(Block) == 48);

// What only fenced code, headings with an id, tables and definition lists have.
struct BlockExtra {
    std::string_view info;                     // fence info string, heading id
    std::uint32_t idRepeat = 0;                // headings: earlier headings with the same id
    std::uint32_t alignBegin = 0, columns = 0; // tables: range in Document::aligns
    bool leadingPipe = false; // tables: the header row begins with "|", so every row's first one is optional
    std::uint32_t resumeChild = noBlock; // definition lists: where the looseness check resumes
};

// The blocks in chunks of a fixed size, so that growing never copies the blocks made so far nor holds two
// copies of them at once: a note of one block per line makes a block for every few bytes.
class BlockStore {
public:
    BlockStore() = default;
    BlockStore(const BlockStore &) = delete;
    BlockStore &operator=(const BlockStore &) = delete;
    ~BlockStore() {
        for (Block *chunk : chunks_)
            ::operator delete(chunk);
    }

    Block &operator[](std::uint32_t b) { return chunks_[b >> chunkBits][b & chunkMask]; }
    const Block &operator[](std::uint32_t b) const { return chunks_[b >> chunkBits][b & chunkMask]; }
    std::uint32_t size() const { return size_; }

    // A new block, made in place: a chunk is left unconstructed until its blocks are added.
    Block &emplace_back() {
        if ((size_ & chunkMask) == 0) {
            chunks_.push_back(nullptr); // so that the chunk is freed whatever fails
            chunks_.back() = static_cast<Block *>(::operator new(chunkSize * sizeof(Block)));
        }
        return *new (chunks_.back() + (size_++ & chunkMask)) Block;
    }

private:
    // 256 blocks, 12 KB: little for a short note, and few chunks for a long one.
    static constexpr unsigned chunkBits = 8;
    static constexpr std::uint32_t chunkSize = 1u << chunkBits, chunkMask = chunkSize - 1;
    static_assert(std::is_trivially_destructible_v<Block>);

    std::vector<Block *> chunks_;
    std::uint32_t size_ = 0;
};

struct Document {
    const char *note = nullptr; // where the lines begin
    BlockStore blocks;          // blocks[0] is the document
    std::vector<Line> lines;
    std::vector<Align> aligns;
    std::vector<BlockExtra> extras;
    size_t definitionBytes = 0;           // of the text, taken by reference definitions, which write nothing
    std::uint32_t untaggedParagraphs = 0; // of the items of tight lists, which write only their text

    // `text` is a view of the note.
    void addLine(std::string_view text, std::uint8_t pad = 0) {
        auto begin = text.data() == nullptr ? 0 : static_cast<std::uint32_t>(text.data() - note);
        lines.emplace_back(begin, text.size(), pad);
    }
    std::string_view lineText(std::uint32_t i) const { return {note + lines[i].begin, lines[i].size()}; }

    std::string_view infoOf(const Block &b) const {
        return b.extra == noExtra ? std::string_view{} : extras[b.extra].info;
    }

    // Lines [begin, end) as one text: a view of the note itself when only line feeds stand between them,
    // so a long paragraph isn't copied; otherwise joined into `joined`, each line ended by a line feed.
    std::string_view linesText(std::uint32_t begin, std::uint32_t end, std::string &joined) const {
        if (begin >= end) // backwards only by a parser fault: the one answer that reads nothing outside
            return {};
        const Line *first = &lines[begin], *last = &lines[end - 1];
        bool contiguous = true;
        for (const Line *l = first; l < last && contiguous; ++l)
            contiguous = l[1].begin == l->end() + 1 && note[l->end()] == '\n';
        if (contiguous)
            return {note + first->begin, last->end() - first->begin};
        // Reserved whole, as growing a long paragraph's copy would hold twice what it needs.
        size_t size = 0;
        for (const Line *l = first; l <= last; ++l)
            size += l->size() + 1;
        joined.clear();
        joined.reserve(size);
        for (std::uint32_t i = begin; i < end; ++i) {
            joined += lineText(i);
            joined += '\n';
        }
        return joined;
    }
};

} // namespace markdown
