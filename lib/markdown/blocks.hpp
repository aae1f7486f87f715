// The block structure of a document: the tree of containers and leaves with their lines of text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// 16 bytes a block, as a note of one heading, item or quote line every few bytes makes a block for every
// few bytes: a leaf holds its range of lines where a container holds its first and last child, the few
// fields only some blocks have are kept aside (BlockExtra), and what only open blocks need, the parser
// keeps beside its chain of open blocks. The children of a container run from `firstChild` along `next`
// to `lastChild`; the last child's `next` holds its previous sibling instead, the one a parser looks back
// to (a paragraph that becomes a term joins a definition list before it; a definition is loose after a
// blank line).
struct Block {
    BlockKind kind = BlockKind::Document;
    bool open : 1 = true;
    bool lastLineBlank : 1 = false;
    bool tight : 1 = true;    // lists and definitions
    bool ordered : 1 = false; // lists
    bool removed : 1 = false; // a paragraph that held only reference definitions
    bool hasExtra : 1 = false;
    // Headings: the level. Items: the columns before the marker; lines indented no more leave the item.
    // Definitions: the columns their content is indented (at most 5). Raw HTML: its HtmlBlockKind.
    std::uint8_t shape = 0;
    std::uint8_t depth = 0; // place in the chain of open blocks while open (the document is at 0)
    union {
        std::uint32_t firstChild = noBlock; // containers
        std::uint32_t lineBegin;            // leaves: range in Document::lines
    };
    union {
        std::uint32_t lastChild = noBlock;
        std::uint32_t lineEnd;
    };
    std::uint32_t next = noBlock;

    HtmlBlockKind htmlKind() const { return static_cast<HtmlBlockKind>(shape); }
};
static_assert(sizeof(Block) == 16);

// What only fenced code, headings with an id and tables have, kept in the order of their blocks.
struct BlockExtra {
    std::uint32_t block = noBlock;
    // A fence's info string and a heading's id: where in the note. A table's alignments: where in
    // Document::aligns.
    std::uint32_t begin = 0, size = 0;
    // Headings: how many earlier headings had the same id.
    std::uint32_t idRepeat : 31 = 0;
    // Tables: the header row begins with "|", so every row's first one is optional.
    bool leadingPipe : 1 = false;
};

// Records in chunks of a fixed size, so that growing never copies the records made so far nor holds two
// copies of them at once, and nothing is reserved that isn't used: a note of one block per line makes a
// block and a line for every few bytes.
template <typename T, unsigned chunkBits> class Chunked {
public:
    Chunked() = default;
    Chunked(const Chunked &) = delete;
    Chunked &operator=(const Chunked &) = delete;
    ~Chunked() {
        for (T *chunk : chunks_)
            ::operator delete(chunk);
    }

    T &operator[](std::uint32_t i) { return chunks_[i >> chunkBits][i & chunkMask]; }
    const T &operator[](std::uint32_t i) const { return chunks_[i >> chunkBits][i & chunkMask]; }
    std::uint32_t size() const { return size_; }

    // A new record, made in place: a chunk is left unconstructed until its records are added.
    template <typename... Args> T &emplace_back(Args &&...args) {
        if ((size_ & chunkMask) == 0)
            addChunk();
        return *new (chunks_.back() + (size_++ & chunkMask)) T(std::forward<Args>(args)...);
    }

private:
    // Once a chunk, so kept out of the callers, which add a record each.
    [[gnu::noinline]] void addChunk() {
        chunks_.push_back(nullptr); // so that the chunk is freed whatever fails
        chunks_.back() = static_cast<T *>(::operator new(chunkSize * sizeof(T)));
    }

    static constexpr std::uint32_t chunkSize = 1u << chunkBits, chunkMask = chunkSize - 1;
    static_assert(std::is_trivially_destructible_v<T>);

    std::vector<T *> chunks_;
    std::uint32_t size_ = 0;
};

struct Document {
    const char *note = nullptr; // where the lines begin
    // 4 KB a chunk: little for a short note, and few chunks for a long one.
    Chunked<Block, 8> blocks; // blocks[0] is the document
    Chunked<Line, 9> lines;
    std::vector<Align> aligns;
    std::vector<BlockExtra> extras;       // in block order
    std::uint32_t untaggedParagraphs = 0; // of the items of tight lists, which write only their text

    // `text` is a view of the note.
    void addLine(std::string_view text, std::uint8_t pad = 0) {
        auto begin = text.data() == nullptr ? 0 : static_cast<std::uint32_t>(text.data() - note);
        lines.emplace_back(begin, text.size(), pad);
    }
    std::string_view lineText(std::uint32_t i) const { return {note + lines[i].begin, lines[i].size()}; }

    // The extra of block `b`, or null: looked up by halves, as extras are few and made in block order.
    const BlockExtra *extraOf(std::uint32_t b) const {
        if (!blocks[b].hasExtra)
            return nullptr;
        auto it = std::lower_bound(extras.begin(), extras.end(), b,
                                   [](const BlockExtra &e, std::uint32_t block) { return e.block < block; });
        return it != extras.end() && it->block == b ? &*it : nullptr;
    }
    // A fence's info string or a heading's id.
    std::string_view infoOf(const BlockExtra &e) const { return {note + e.begin, e.size}; }

    // Lines [begin, end) as one text: a view of the note itself when only line feeds stand between them,
    // so a long paragraph isn't copied; otherwise joined into `joined`, each line ended by a line feed.
    std::string_view linesText(std::uint32_t begin, std::uint32_t end, std::string &joined) const {
        if (begin >= end) // backwards only by a parser fault: the one answer that reads nothing outside
            return {};
        bool contiguous = true;
        for (std::uint32_t i = begin; i + 1 < end && contiguous; ++i)
            contiguous = lines[i + 1].begin == lines[i].end() + 1 && note[lines[i].end()] == '\n';
        if (contiguous)
            return {note + lines[begin].begin, lines[end - 1].end() - lines[begin].begin};
        // Reserved whole, as growing a long paragraph's copy would hold twice what it needs.
        size_t size = 0;
        for (std::uint32_t i = begin; i < end; ++i)
            size += lines[i].size() + 1;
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
