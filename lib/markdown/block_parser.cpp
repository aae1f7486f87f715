#include "markdown/block_parser.hpp"

#include "markdown/byte_scan.hpp"
#include "markdown/chars.hpp"
#include "markdown/html_syntax.hpp"
#include "markdown/link_syntax.hpp"
#include "markdown/table_syntax.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>

namespace markdown {
namespace {

using chars::isSpaceOrTab;

constexpr size_t tabStop = 4;
constexpr size_t codeIndent = 4;
// The bytes a block may begin with, after its indentation.
constexpr scan::ByteSet blockStart = scan::byteSet(">#`~<=-|:[*_+0123456789");
// A list item's content is indented by one level, whatever the width of its marker.
constexpr size_t itemIndent = 4;
// Containers deeper than this are not opened; their markers stay text. Keeps rendering shallow and
// every line's container matching bounded.
constexpr size_t maxDepth = 64;

// What the writer puts around a container, a table and each table row and cell (the widest alignment),
// paid from the markup budget as it opens. A byte or two of markers opens a container, so without the
// budget a document of markers would be multiplied many times over; past it, markers stay text.
constexpr size_t quoteMarkup = std::string_view("<blockquote>\n</blockquote>\n").size();
constexpr size_t listMarkup = std::string_view("<ul>\n</ul>\n").size();
constexpr size_t itemMarkup = std::string_view("<li>\n</li>\n").size();
constexpr size_t definitionListMarkup = std::string_view("<dl>\n</dl>\n").size();
constexpr size_t definitionMarkup = std::string_view("<dd>\n</dd>\n").size();
constexpr size_t tableMarkup =
    std::string_view("<table>\n<thead>\n</thead>\n<tbody>\n</tbody>\n</table>\n").size();
constexpr size_t rowMarkup = std::string_view("<tr>\n</tr>\n").size();
constexpr size_t cellMarkup = std::string_view("<td align=\"center\"></td>\n").size();

// A heading's id as the parser found it, hashed while its text was at hand.
struct HeadingId {
    std::uint32_t heading;
    std::uint32_t seen = 0;        // of the first heading with this id: how many have had it so far
    std::uint32_t idBegin, idSize; // where in the note
    size_t hash;
};

// Counts the repeats of heading ids. Open addressing, at most half full, sized once for all the
// document's ids; a slot holds 8 bytes: the upper half of an id's hash and its first heading, which
// keeps the count, so a note of nothing but headings doesn't need a large table.
class IdCounts {
public:
    IdCounts(std::vector<HeadingId> &ids, const Document &doc)
        : ids_(ids), doc_(doc), slots_(std::bit_ceil(2 * ids.size() + 2)) {}

    void prefetch(size_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

    // How many headings before ids_[index] had its id; counts this one. The texts of two ids are
    // compared only when their hashes agree.
    std::uint32_t count(std::uint32_t index) {
        const HeadingId &h = ids_[index];
        size_t mask = slots_.size() - 1;
        auto tag = static_cast<std::uint32_t>(static_cast<std::uint64_t>(h.hash) >> 32);
        for (size_t i = h.hash & mask;; i = (i + 1) & mask) {
            Slot &slot = slots_[i];
            if (slot.first == 0) {
                slot = Slot{tag, index + 1};
                ids_[index].seen = 1;
                return 0;
            }
            HeadingId &first = ids_[slot.first - 1];
            if (slot.tag == tag && idOf(first) == idOf(h))
                return first.seen++;
        }
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t first = 0; // index in ids_ plus one; 0 while the slot is free
    };
    std::string_view idOf(const HeadingId &h) const { return {doc_.note + h.idBegin, h.idSize}; }

    std::vector<HeadingId> &ids_;
    const Document &doc_;
    std::vector<Slot> slots_;
};

struct ListMarker {
    bool ordered = false;
    size_t width = 0;
};

class BlockParser {
public:
    BlockParser(std::string_view text, Document &doc, ReferenceMap &refs, MarkupBudget &budget)
        : doc_(doc), refs_(refs), budget_(budget), text_(text), endTags_(text) {
        open_.reserve(maxDepth + 2); // the cap leaves room for one leaf below the deepest container
        openShapes_.reserve(maxDepth + 2);
        // Room for what a short note flags and names, so that it doesn't grow these a step at a time.
        flaggedBlank_.reserve(maxDepth + 2);
        headingIds_.reserve(16);
        doc_.extras.reserve(16);
        aligns_.reserve(16);
        doc_.blocks.emplace_back();
        pushOpen(0);
    }

    void processLine(std::string_view line);
    bool takesParagraphLine(std::string_view line);
    bool takesNextItem(std::string_view line);
    bool takesTopLine(std::string_view line);
    bool takesTopHeading(std::string_view line);
    bool takesUnderline(std::string_view line);
    bool takesTopQuote(std::string_view line);
    void finish() {
        while (!open_.empty())
            closeTip();
        numberHeadingIds();
    }

private:
    Block &at(std::uint32_t b) { return doc_.blocks[b]; }
    char peek(size_t i) const { return i < line_.size() ? line_[i] : '\0'; }

    // The scan is cached until the offset passes it, so deep containers don't rescan long indentation,
    // and the blocks tried at one offset don't scan again.
    void findFirstNonspace() {
        if (nonspaceFound_ && firstNonspace_ >= offset_)
            indent_ = firstNonspaceColumn_ - column_;
        else
            scanForNonspace();
    }
    void scanForNonspace();
    void advanceOffset(size_t count, bool columns);
    void advanceToNonspace() { advanceOffset(firstNonspace_ - offset_, false); }

    bool matchOpenBlocks(std::uint32_t &lastMatched, bool &lineDone);
    size_t skipIndentedItems(std::uint32_t &lastMatched);
    size_t skipQuoteMarkers(size_t i, std::uint32_t &lastMatched);
    void advanceIndentation(size_t columns);
    bool continues(const Block &blk);
    bool continuesQuote();
    bool continuesItem(const Block &item);
    bool continuesFenceItem(const Block &item);
    bool continuesDefinition(const Block &definition);
    bool continuesDefinitionList(const Block &list);
    bool continuesIndentedCode();
    bool continuesFence();
    void openNewBlocks(std::uint32_t &container, bool allMatched);
    bool startsBlock(std::uint32_t &container, bool allMatched, bool maybeLazy);
    bool startQuote(std::uint32_t &container);
    bool startAtxHeading(std::uint32_t &container);
    bool startFence(std::uint32_t &container);
    bool startHtml(std::uint32_t &container);
    bool htmlBlockEndsHere(const Block &html) const;
    bool startSetext(std::uint32_t &container);
    bool startReferenceDefinition(std::uint32_t &container);
    std::uint32_t splitOffLastLine(std::uint32_t paragraph, BlockKind kind);
    bool startTable(std::uint32_t &container);
    bool startRule(std::uint32_t &container);
    bool startDefinition(std::uint32_t &container);
    std::uint32_t definitionTarget(std::uint32_t container, std::uint32_t &parent) const;
    std::uint32_t termToList(std::uint32_t paragraph, std::uint32_t parent);
    void splitLazyTerm(std::uint32_t list);
    bool startListItem(std::uint32_t &container);
    bool insideItem(const Block &container) const;
    void addText(std::uint32_t container, std::uint32_t lastMatched);
    void setLastLineBlank(std::uint32_t container);
    void flagBlank(std::uint32_t b);
    void clearBlankAbove(const Block &container);
    void startParagraphIn(std::uint32_t container, std::string_view text);

    std::uint32_t addChild(std::uint32_t parent, BlockKind kind);
    void appendChild(std::uint32_t parent, std::uint32_t child);
    void detach(std::uint32_t child, std::uint32_t parent);
    void closeUnmatched(std::uint32_t lastMatched);
    void closeTip();
    void pushOpen(std::uint32_t b);
    void pushNew(Block &b, std::uint32_t id);
    void popOpen();
    void noteContent(const Block &parent, std::uint32_t id);
    bool emptyRunItem(size_t index) const;
    void finalize(std::uint32_t b);
    void resolveReferences(std::uint32_t paragraph);
    bool takenAsDefinitions(std::uint32_t paragraph);
    void takeDefinitions(Block &paragraph);
    void finalizeList(std::uint32_t list);
    void finalizeDefinition(std::uint32_t definition);
    bool endsWithBlankLine(std::uint32_t b);
    void addLine(std::uint32_t b);
    void addParagraphLine(std::uint32_t b);
    void addHeadingLine(std::uint32_t b);
    void numberHeadingIds();
    BlockExtra &addExtra(std::uint32_t b);

    size_t parseListMarker(ListMarker &m) const;
    size_t closingFenceLength() const;

    // Of each open block, what matching a line against deep lists needs, kept apart from the blocks so
    // that the walk reads a few contiguous bytes per level.
    struct OpenShape {
        BlockKind kind;
        std::uint8_t markerIndent; // items
        bool hasContent;           // items
    };

    Document &doc_;
    ReferenceMap &refs_;
    MarkupBudget &budget_;
    std::string_view text_;
    EndTagSearch endTags_;
    // The open HTML block of an element: which one, and how far its start tag was indented. It ends at a
    // line with the end tag that is indented no more, so that nested elements written indented stay in it.
    std::uint8_t htmlElement_ = 0;
    size_t htmlIndent_ = 0;
    std::vector<std::uint32_t> open_;
    std::vector<OpenShape> openShapes_; // one per open block
    size_t listRunEnd_ = 1;             // open_[1, listRunEnd_) are lists and items
    size_t emptyRunItems_ = 0;          // items in that run without content yet
    std::string joined_;
    std::vector<Align> aligns_;
    size_t tableRowMarkup_ = 0; // of the open table
    // Of the open fence (only one can be open, as it is a leaf): its character, its length, and how far it
    // was indented.
    char fenceMarker_ = 0;
    size_t fenceLength_ = 0, fenceIndent_ = 0;
    // The item on whose marker line the open fence began, and the fence's column: its lines keep the item
    // as far as they reach that column, as a line indented to the marker's text would not always do.
    std::uint32_t fenceItem_ = noBlock;
    size_t fenceColumn_ = 0;
    std::vector<HeadingId> headingIds_; // in document order

    std::string_view line_;
    std::uint32_t firstBlockOfLine_ = 0; // blocks from this one on were opened on the current line
    size_t offset_ = 0, column_ = 0;
    size_t firstNonspace_ = 0, firstNonspaceColumn_ = 0, indent_ = 0;
    bool blank_ = false, partialTab_ = false;
    bool nonspaceFound_ = false; // firstNonspace_ was scanned for on this line
    bool allClosed_ = true;
    std::vector<std::uint32_t> flaggedBlank_; // blocks whose lastLineBlank may need clearing
    std::uint32_t lastMatched_ = 0;
    bool lineConsumed_ = false;  // the whole line was a marker (fence, rule, underline, alignment row)
    bool previousBlank_ = false; // the line before was blank
    size_t lineNumber_ = 0;
    // The paragraph that took lines lazily last, from which of its lines: when a definition follows, they are
    // its term. Only the newest paragraph can still be the last child of a definition that goes on.
    std::uint32_t lazyParagraph_ = noBlock, lazyFrom_ = 0;
    // The HTML block of a classic element that closed last, and on which line.
    std::uint32_t closedHtml_ = noBlock;
    size_t closedHtmlLine_ = 0;
};

bool acceptsLines(BlockKind k) {
    return k == BlockKind::Paragraph || k == BlockKind::Heading || k == BlockKind::IndentedCode ||
           k == BlockKind::FencedCode || k == BlockKind::Html || k == BlockKind::Table;
}

bool isLeaf(BlockKind k) {
    return acceptsLines(k) || k == BlockKind::Rule || k == BlockKind::Term;
}

bool canContain(BlockKind parent, BlockKind child) {
    switch (parent) {
    case BlockKind::Document:
    case BlockKind::Quote:
    case BlockKind::Item:
    case BlockKind::Definition:
        return child != BlockKind::Item && child != BlockKind::Term && child != BlockKind::Definition;
    case BlockKind::List:
        return child == BlockKind::Item;
    case BlockKind::DefinitionList:
        return child == BlockKind::Term || child == BlockKind::Definition;
    default:
        return false;
    }
}

void BlockParser::scanForNonspace() {
    size_t i = offset_, col = column_;
    size_t toTab = tabStop - column_ % tabStop;
    while (i < line_.size()) {
        if (line_[i] == ' ') {
            ++i;
            ++col;
            toTab = toTab == 1 ? tabStop : toTab - 1;
        } else if (line_[i] == '\t') {
            ++i;
            col += toTab;
            toTab = tabStop;
        } else {
            break;
        }
    }
    nonspaceFound_ = true;
    firstNonspace_ = i;
    firstNonspaceColumn_ = col;
    indent_ = col - column_;
    blank_ = i >= line_.size();
}

void BlockParser::advanceOffset(size_t count, bool columns) {
    while (count > 0 && offset_ < line_.size()) {
        if (line_[offset_] == '\t') {
            size_t toTab = tabStop - column_ % tabStop;
            if (columns) {
                partialTab_ = toTab > count;
                size_t step = std::min(count, toTab);
                column_ += step;
                offset_ += partialTab_ ? 0 : 1;
                count -= step;
            } else {
                partialTab_ = false;
                column_ += toTab;
                ++offset_;
                --count;
            }
        } else {
            partialTab_ = false;
            ++offset_;
            ++column_;
            --count;
        }
    }
}

// openNewBlocks, addText and clearBlankAbove are kept inlined here: with the quick paths for the common
// lines beside them, the compiler would call them, and every other line pay for the calls.
void BlockParser::processLine(std::string_view line) {
    ++lineNumber_;
    if (takesParagraphLine(line) || takesNextItem(line) || takesTopLine(line))
        return;
    line_ = line;
    firstBlockOfLine_ = static_cast<std::uint32_t>(doc_.blocks.size());
    offset_ = column_ = firstNonspace_ = 0;
    nonspaceFound_ = false;
    partialTab_ = false;
    lineConsumed_ = false;
    allClosed_ = true;

    std::uint32_t lastMatched = 0;
    bool lineDone = false;
    bool allMatched = matchOpenBlocks(lastMatched, lineDone);
    if (lineDone) {
        previousBlank_ = false;
        return;
    }
    allClosed_ = allMatched;
    lastMatched_ = lastMatched;
    std::uint32_t container = lastMatched;
    openNewBlocks(container, allMatched);
    addText(container, lastMatched);
    previousBlank_ = blank_;
}

// The most common lines of a note: more text of an open paragraph that only quotes hold, with each
// quote's marker in place (">" and at most a space), then a byte no block begins with; and the blank
// line after such a paragraph. They are taken at once, as the walk over the open blocks would only find
// that the line goes on with the paragraph, or that it closes the paragraph and the quotes.
bool BlockParser::takesParagraphLine(std::string_view line) {
    size_t tip = open_.size() - 1;
    if (tip == 0 || at(open_[tip]).kind != BlockKind::Paragraph)
        return false;
    for (size_t level = 1; level < tip; ++level)
        if (openShapes_[level].kind != BlockKind::Quote)
            return false;
    if (line.empty() || isSpaceOrTab(line[0])) {
        if (!chars::isBlank(line))
            return false;
        flagBlank(open_[1]); // the document's last child
        flagBlank(0);
        while (open_.size() > 1)
            closeTip();
        blank_ = previousBlank_ = true;
        return true;
    }
    size_t i = 0;
    for (size_t level = 1; level < tip; ++level) {
        if (i >= line.size() || line[i] != '>')
            return false;
        i += i + 1 < line.size() && line[i + 1] == ' ' ? 2 : 1;
    }
    if (i >= line.size() || isSpaceOrTab(line[i]))
        return false;
    std::uint32_t p = open_[tip];
    if (blockStart[static_cast<unsigned char>(line[i])] && !(line[i] == '[' && takenAsDefinitions(p)))
        return false;
    Block &paragraph = at(p);
    paragraph.lastLineBlank = false;
    clearBlankAbove(paragraph);
    if (lazyParagraph_ == p)
        lazyParagraph_ = noBlock;
    doc_.addLine(line.substr(i));
    paragraph.lineEnd = doc_.lines.size();
    blank_ = previousBlank_ = false;
    return true;
}

// The next item of a list of the document whose open item ends in a paragraph, its marker at the first
// column, then white space and a byte no block begins with: the item and all in it close, and a new item
// with a paragraph of the line's text opens, as the walk over the open blocks and the block starts would
// find.
bool BlockParser::takesNextItem(std::string_view line) {
    // Past the cap on nesting even this marker is text, as no container opens there.
    if (open_.size() < 4 || open_.size() >= maxDepth || openShapes_[1].kind != BlockKind::List ||
        openShapes_[2].kind != BlockKind::Item || openShapes_[2].markerIndent != 0 ||
        at(open_.back()).kind != BlockKind::Paragraph || line.empty())
        return false;
    size_t i = 0;
    if (at(open_[1]).ordered) {
        while (i < line.size() && chars::isDigit(line[i]) && i < 9)
            ++i;
        if (i == 0 || i >= line.size() || line[i] != '.')
            return false;
    } else if (line[0] != '*' && line[0] != '+' && line[0] != '-') {
        return false;
    }
    ++i;
    if (i >= line.size() || !isSpaceOrTab(line[i]))
        return false;
    while (i < line.size() && isSpaceOrTab(line[i]))
        ++i;
    if (i == line.size() || blockStart[static_cast<unsigned char>(line[i])] || !budget_.spend(itemMarkup))
        return false;
    while (open_.size() > 2)
        closeTip();
    startParagraphIn(addChild(open_[1], BlockKind::Item), line.substr(i));
    return true;
}

// Whether `s`, from its first byte on, is three or more of that byte with only spaces and tabs between.
bool isRule(std::string_view s) {
    size_t count = 0;
    for (char c : s) {
        if (c == s[0])
            ++count;
        else if (!isSpaceOrTab(c))
            return false;
    }
    return count >= 3;
}

// A line at the first column of the document, when it holds no open block or only a heading or a rule,
// which close: a rule opens a rule, and text that begins with a byte no block begins with a paragraph, as
// the walk over the open blocks and the block starts would find. Hashes may also follow a paragraph line.
bool BlockParser::takesTopLine(std::string_view line) {
    if (open_.size() > 2 || line.empty())
        return false;
    BlockKind tip = open_.size() == 2 ? at(open_[1]).kind : BlockKind::Document;
    bool closes = tip == BlockKind::Document || tip == BlockKind::Heading || tip == BlockKind::Rule;
    if (line[0] == '#')
        return (closes || tip == BlockKind::Paragraph) && takesTopHeading(line);
    if (tip == BlockKind::Paragraph && (line[0] == '=' || line[0] == '-'))
        return takesUnderline(line);
    if (closes && line[0] == '>')
        return takesTopQuote(line);
    if (closes && (line[0] == '*' || line[0] == '-' || line[0] == '_') && isRule(line)) {
        if (open_.size() == 2)
            closeTip();
        std::uint32_t rule = addChild(0, BlockKind::Rule);
        at(rule).lastLineBlank = false;
        clearBlankAbove(at(rule));
        blank_ = previousBlank_ = false;
        return true;
    }
    if (!closes || isSpaceOrTab(line[0]) || blockStart[static_cast<unsigned char>(line[0])])
        return false;
    Block &document = at(0);
    document.lastLineBlank = false;
    clearBlankAbove(document);
    if (open_.size() == 2)
        closeTip();
    std::uint32_t paragraph = addChild(0, BlockKind::Paragraph);
    doc_.addLine(line);
    at(paragraph).lineEnd = doc_.lines.size();
    blank_ = previousBlank_ = false;
    return true;
}

// The line begins with '#', and the document's open child, if any, is a heading, a rule or a paragraph.
// When the hashes make a heading, that child closes and the heading opens with the line's text.
bool BlockParser::takesTopHeading(std::string_view line) {
    size_t level = 1;
    while (level < line.size() && line[level] == '#' && level < 7)
        ++level;
    if (level > 6 || (level < line.size() && !isSpaceOrTab(line[level])))
        return false;
    if (open_.size() == 2)
        closeTip();
    line_ = line;
    offset_ = column_ = level;
    partialTab_ = false;
    std::uint32_t heading = addChild(0, BlockKind::Heading);
    at(heading).shape = static_cast<std::uint8_t>(level);
    at(heading).lastLineBlank = false;
    clearBlankAbove(at(heading));
    addHeadingLine(heading);
    blank_ = previousBlank_ = false;
    return true;
}

// The document's open child is a paragraph and the line begins with '=' or '-'. When the line underlines
// the paragraph's last line, that line becomes a heading, as the block starts would find; otherwise the
// line is left to them, and the definitions the look took from the paragraph stay taken.
bool BlockParser::takesUnderline(std::string_view line) {
    line_ = line;
    offset_ = column_ = firstNonspace_ = 0;
    partialTab_ = lineConsumed_ = false;
    std::uint32_t container = open_[1];
    if (!startSetext(container))
        return false;
    at(container).lastLineBlank = false;
    clearBlankAbove(at(container));
    blank_ = previousBlank_ = false;
    return true;
}

// The line begins with '>', and the document's open child, if any, is a heading or a rule. When the
// marker (and at most a space) is followed by a byte no block begins with, that child closes and a quote
// opens with a paragraph of the rest, as the block starts would find: the quote before is opened again
// when only blank lines came between.
bool BlockParser::takesTopQuote(std::string_view line) {
    size_t i = line.size() > 1 && line[1] == ' ' ? 2 : 1;
    if (i >= line.size() || isSpaceOrTab(line[i]) || blockStart[static_cast<unsigned char>(line[i])])
        return false;
    std::uint32_t before = at(0).lastChild;
    bool reopen =
        previousBlank_ && before != noBlock && at(before).kind == BlockKind::Quote && !at(before).open;
    if (!reopen && !budget_.spend(quoteMarkup))
        return false;
    if (open_.size() == 2)
        closeTip();
    std::uint32_t quote = before;
    if (reopen) {
        at(quote).open = true;
        pushOpen(quote);
    } else {
        quote = addChild(0, BlockKind::Quote);
    }
    startParagraphIn(quote, line.substr(i));
    return true;
}

// Walks the open blocks below the document; returns whether all of them continue on this line.
bool BlockParser::matchOpenBlocks(std::uint32_t &lastMatched, bool &lineDone) {
    for (size_t i = skipIndentedItems(lastMatched); i < open_.size(); ++i) {
        i = skipQuoteMarkers(i, lastMatched);
        if (i == open_.size())
            break;
        findFirstNonspace();
        const Block &blk = at(open_[i]);
        if (blk.kind == BlockKind::FencedCode && closingFenceLength() != 0) {
            closeTip(); // a fence is a leaf, so always the tip
            lineDone = true;
            return false;
        }
        if (!continues(blk))
            return false;
        lastMatched = open_[i];
    }
    return true;
}

// The lists and items at the top of the open blocks that a line is indented into only consume its
// indentation: their columns are added up and advanced over once, so deep lists cost a comparison per
// level. A blank line goes on in every item that has content. Returns the index of the first open block
// left to match.
size_t BlockParser::skipIndentedItems(std::uint32_t &lastMatched) {
    if (open_.size() < 2 || openShapes_[1].kind != BlockKind::List)
        return 1;
    findFirstNonspace();
    size_t indent = firstNonspaceColumn_ - column_;
    // The run alternates list, item, list...: each item a full level of indentation reaches takes it
    // (its marker was indented less than a level), so those are jumped over at once.
    size_t itemsInRun = (listRunEnd_ - 1) / 2;
    // Nor is the item of a fence begun on its marker line, which takes indentation of its own.
    if (fenceItem_ != noBlock && at(fenceItem_).depth < listRunEnd_)
        itemsInRun = at(fenceItem_).depth / 2 - 1;
    size_t fullLevels = blank_ ? 0 : std::min(indent / itemIndent, itemsInRun);
    size_t columns = fullLevels * itemIndent;
    // A blank line goes on in every item with content, so in all of the run when none is empty.
    size_t i = blank_ && emptyRunItems_ == 0 ? listRunEnd_ : 1 + 2 * fullLevels;
    for (; i < open_.size(); ++i) {
        const OpenShape &shape = openShapes_[i];
        if (shape.kind == BlockKind::Item && open_[i] == fenceItem_ && !blank_ &&
            (indent - columns > shape.markerIndent || indent >= fenceColumn_))
            columns = std::max(columns, std::min(indent, fenceColumn_));
        else if (shape.kind == BlockKind::Item &&
                 (blank_ ? shape.hasContent : indent - columns > shape.markerIndent))
            columns += std::min(itemIndent, indent - columns);
        else if (shape.kind != BlockKind::List)
            break;
    }
    if (i > 1)
        lastMatched = open_[i - 1];
    advanceIndentation(blank_ ? indent : columns);
    return i;
}

// Advances over `columns` of the indentation findFirstNonspace found. All of it, or indentation of only
// spaces, or of only tabs from a tab stop, needs no column arithmetic.
void BlockParser::advanceIndentation(size_t columns) {
    size_t bytes = firstNonspace_ - offset_;
    size_t indent = firstNonspaceColumn_ - column_;
    bool tabsOnly = bytes * tabStop == indent && column_ % tabStop == 0 && columns % tabStop == 0;
    if (columns == indent) {
        offset_ = firstNonspace_;
    } else if (bytes == indent) {
        offset_ += columns;
    } else if (tabsOnly) {
        offset_ += columns / tabStop;
    } else {
        advanceOffset(columns, true);
        return;
    }
    column_ += columns;
    partialTab_ = false;
}

// Quotes whose markers follow each other (">>>" or "> > >") are matched a byte or two per level, without
// the scan for indentation. Returns the index of the first open block left to match.
size_t BlockParser::skipQuoteMarkers(size_t i, std::uint32_t &lastMatched) {
    for (;
         i < open_.size() && openShapes_[i].kind == BlockKind::Quote && !partialTab_ && peek(offset_) == '>';
         ++i) {
        ++offset_;
        ++column_;
        if (isSpaceOrTab(peek(offset_)))
            advanceOffset(1, true);
        lastMatched = open_[i];
    }
    return i;
}

// Whether the open block goes on into this line; advances past its marker or indentation if so.
bool BlockParser::continues(const Block &blk) {
    switch (blk.kind) {
    case BlockKind::Quote:
        return continuesQuote();
    case BlockKind::Item:
        return continuesItem(blk);
    case BlockKind::Definition:
        return continuesDefinition(blk);
    case BlockKind::DefinitionList:
        return continuesDefinitionList(blk);
    case BlockKind::IndentedCode:
        return continuesIndentedCode();
    case BlockKind::FencedCode:
        return continuesFence();
    case BlockKind::Html:
        return blk.htmlKind() != HtmlBlockKind::ToBlankLine || !blank_;
    case BlockKind::Paragraph:
    case BlockKind::Table:
        return !blank_;
    case BlockKind::Heading:
    case BlockKind::Rule:
        return false;
    default:
        return true;
    }
}

bool BlockParser::continuesQuote() {
    if (indent_ > 3 || peek(firstNonspace_) != '>')
        return false;
    if (indent_ == 0 && !partialTab_) {
        ++offset_; // the common "> " needs no column arithmetic
        ++column_;
    } else {
        advanceOffset(indent_ + 1, true);
    }
    if (isSpaceOrTab(peek(offset_)))
        advanceOffset(1, true);
    return true;
}

// One level of indentation belongs to the item; a line indented less, but more than the item's marker,
// gives it all of its indentation. A line indented no more than the marker ends the item (unless it
// runs on lazily).
bool BlockParser::continuesItem(const Block &item) {
    if (fenceItem_ != noBlock && &item == &at(fenceItem_) && !blank_)
        return continuesFenceItem(item);
    if (blank_ ? item.firstChild == noBlock : indent_ <= item.shape)
        return false;
    if (indent_ >= itemIndent && !blank_)
        advanceOffset(itemIndent, true);
    else
        advanceToNonspace();
    return true;
}

// The item of a fence begun on its marker line takes the indentation up to the fence's column, so that the
// code keeps its own.
bool BlockParser::continuesFenceItem(const Block &item) {
    if (indent_ <= item.shape && firstNonspaceColumn_ < fenceColumn_)
        return false;
    size_t to = std::min(firstNonspaceColumn_, fenceColumn_);
    if (to > column_)
        advanceOffset(to - column_, true);
    return true;
}

bool BlockParser::continuesDefinition(const Block &definition) {
    if (indent_ >= definition.shape) {
        advanceOffset(definition.shape, true);
        return true;
    }
    if (blank_ && definition.firstChild != noBlock) {
        advanceToNonspace();
        return true;
    }
    return false;
}

bool BlockParser::continuesDefinitionList(const Block &list) {
    std::uint32_t d = list.lastChild;
    if (d == noBlock || at(d).kind != BlockKind::Definition || !at(d).open)
        return false;
    return indent_ >= at(d).shape || (blank_ && at(d).firstChild != noBlock);
}

bool BlockParser::continuesIndentedCode() {
    if (indent_ >= codeIndent) {
        advanceOffset(codeIndent, true);
        return true;
    }
    if (blank_) {
        advanceToNonspace();
        return true;
    }
    return false;
}

// Takes off as much of the line's indentation as the opening fence had.
bool BlockParser::continuesFence() {
    for (size_t i = fenceIndent_; i > 0 && isSpaceOrTab(peek(offset_)); --i)
        advanceOffset(1, true);
    return true;
}

size_t BlockParser::closingFenceLength() const {
    if (indent_ > 3 || peek(firstNonspace_) != fenceMarker_)
        return 0;
    size_t i = firstNonspace_;
    while (i < line_.size() && line_[i] == fenceMarker_)
        ++i;
    size_t n = i - firstNonspace_;
    // Only a run as long as the opening one closes, so a fence can show shorter and longer fences inside.
    if (n != fenceLength_ || !chars::isBlank(line_.substr(i)))
        return 0;
    return n;
}

[[gnu::always_inline]] inline void BlockParser::openNewBlocks(std::uint32_t &container, bool allMatched) {
    bool maybeLazy = at(open_.back()).kind == BlockKind::Paragraph;
    for (;;) {
        BlockKind kind = at(container).kind;
        if (kind == BlockKind::IndentedCode || kind == BlockKind::FencedCode || kind == BlockKind::Html)
            return;
        findFirstNonspace();
        if (!startsBlock(container, allMatched, maybeLazy))
            return;
        if (isLeaf(at(container).kind))
            return;
        maybeLazy = false;
    }
}

bool BlockParser::startsBlock(std::uint32_t &container, bool allMatched, bool maybeLazy) {
    bool indented = indent_ >= codeIndent;
    bool roomForContainer = open_.size() < maxDepth;
    BlockKind kind = at(container).kind;
    if (!indented) {
        char c = peek(firstNonspace_);
        // Most lines of text begin with a byte no block begins with.
        if (!blockStart[static_cast<unsigned char>(c)])
            return false;
        if (c == '>' && roomForContainer && startQuote(container))
            return true;
        // A heading's hashes stand at its container's first column: indented, they are text.
        if (c == '#' && indent_ == 0 && startAtxHeading(container))
            return true;
        if ((c == '`' || c == '~') && startFence(container))
            return true;
        if (c == '<' && startHtml(container))
            return true;
        if ((c == '=' || c == '-') && kind == BlockKind::Paragraph && startSetext(container))
            return true;
        if ((c == '|' || c == ':' || c == '-') && kind == BlockKind::Paragraph && startTable(container))
            return true;
        if (c == '[' && kind == BlockKind::Paragraph && startReferenceDefinition(container))
            return true;
        if ((c == '*' || c == '-' || c == '_') && !(kind == BlockKind::Paragraph && !allMatched) &&
            startRule(container))
            return true;
        if (c == ':' && roomForContainer && kind != BlockKind::Table && startDefinition(container))
            return true;
        if (roomForContainer && startListItem(container))
            return true;
    } else if (!maybeLazy && !blank_ && kind != BlockKind::Table) {
        closeUnmatched(lastMatched_);
        advanceOffset(codeIndent, true);
        container = addChild(container, BlockKind::IndentedCode);
        return true;
    }
    return false;
}

// Quotes with only blank lines between them are one quote: a quote closed by the blank line before is
// opened again.
bool BlockParser::startQuote(std::uint32_t &container) {
    std::uint32_t before = isLeaf(at(container).kind) ? noBlock : at(container).lastChild;
    bool reopen =
        previousBlank_ && before != noBlock && at(before).kind == BlockKind::Quote && !at(before).open;
    if (!reopen && !budget_.spend(quoteMarkup))
        return false;
    closeUnmatched(lastMatched_);
    advanceOffset(firstNonspace_ + 1 - offset_, false);
    if (isSpaceOrTab(peek(offset_)))
        advanceOffset(1, true);
    if (reopen) {
        at(before).open = true;
        pushOpen(before);
        container = before;
    } else {
        container = addChild(container, BlockKind::Quote);
    }
    return true;
}

bool BlockParser::startAtxHeading(std::uint32_t &container) {
    size_t i = firstNonspace_;
    while (i < line_.size() && line_[i] == '#' && i - firstNonspace_ < 7)
        ++i;
    size_t level = i - firstNonspace_;
    if (level > 6 || (i < line_.size() && !isSpaceOrTab(line_[i])))
        return false;
    closeUnmatched(lastMatched_);
    advanceOffset(i - offset_, false);
    container = addChild(container, BlockKind::Heading);
    at(container).shape = static_cast<std::uint8_t>(level);
    return true;
}

bool BlockParser::startFence(std::uint32_t &container) {
    char c = peek(firstNonspace_);
    size_t i = firstNonspace_;
    while (i < line_.size() && line_[i] == c)
        ++i;
    size_t n = i - firstNonspace_;
    std::string_view info = chars::trimSpaces(line_.substr(i));
    if (n < 3 || (c == '`' && info.find('`') != std::string_view::npos))
        return false;
    closeUnmatched(lastMatched_);
    fenceIndent_ = firstNonspace_ - offset_;
    fenceLength_ = n;
    const Block &item = at(container);
    bool onMarkerLine =
        item.kind == BlockKind::Item && container >= firstBlockOfLine_ && item.firstChild == noBlock;
    fenceItem_ = onMarkerLine ? container : noBlock;
    fenceColumn_ = firstNonspaceColumn_;
    fenceMarker_ = c;
    container = addChild(container, BlockKind::FencedCode);
    if (!info.empty()) {
        BlockExtra &extra = addExtra(container);
        extra.begin = static_cast<std::uint32_t>(info.data() - doc_.note);
        extra.size = static_cast<std::uint32_t>(info.size());
    }
    lineConsumed_ = true;
    return true;
}

// A classic element's end tag opens no block, but on the line right after a block of such an element it
// goes on with that block: the end tags of elements nested without indentation close one a line.
bool BlockParser::startHtml(std::uint32_t &container) {
    std::optional<HtmlBlockStart> start = htmlBlockStart(line_.substr(firstNonspace_));
    if (!start)
        return false;
    std::uint32_t before = isLeaf(at(container).kind) ? noBlock : at(container).lastChild;
    bool reopen =
        start->endTag && before != noBlock && before == closedHtml_ && closedHtmlLine_ + 1 == lineNumber_;
    if (start->endTag && !reopen)
        return false;
    if (start->kind == HtmlBlockKind::Element) {
        // Without its end tag an element is not a block: the line is text with inline HTML.
        size_t tagAt = static_cast<size_t>(line_.data() - text_.data()) + firstNonspace_;
        if (!endTags_.existsAfter(start->element, tagAt))
            return false;
        htmlElement_ = start->element;
        htmlIndent_ = indent_;
    }
    closeUnmatched(lastMatched_);
    if (reopen) {
        at(before).open = true;
        pushOpen(before);
        container = before;
    } else {
        container = addChild(container, BlockKind::Html);
    }
    at(container).shape = static_cast<std::uint8_t>(start->kind);
    return true;
}

bool BlockParser::htmlBlockEndsHere(const Block &html) const {
    if (html.htmlKind() == HtmlBlockKind::Element)
        return indent_ <= htmlIndent_ && endsWithEndTag(line_.substr(firstNonspace_), htmlElement_);
    return htmlBlockEnds(html.htmlKind(), line_.substr(offset_));
}

// Only the paragraph's last line becomes the heading; the lines before it stay a paragraph.
bool BlockParser::startSetext(std::uint32_t &container) {
    char c = peek(firstNonspace_);
    size_t i = firstNonspace_;
    while (i < line_.size() && line_[i] == c)
        ++i;
    if (!chars::isBlank(line_.substr(i)))
        return false;
    resolveReferences(container);
    const Block &p = at(container);
    if (p.lineBegin == p.lineEnd)
        return false;
    if (p.lineEnd - p.lineBegin > 1)
        container = splitOffLastLine(container, BlockKind::Heading);
    Block &heading = at(container);
    heading.kind = BlockKind::Heading;
    heading.shape = c == '=' ? 1 : 2;
    lineConsumed_ = true;
    return true;
}

// Closes the open paragraph without its last line, which becomes a new block of `kind` after it.
std::uint32_t BlockParser::splitOffLastLine(std::uint32_t paragraph, BlockKind kind) {
    std::uint32_t last = at(paragraph).lineEnd - 1;
    at(paragraph).lineEnd = last;
    closeTip();
    std::uint32_t b = addChild(open_.back(), kind);
    at(b).lineBegin = last;
    at(b).lineEnd = last + 1;
    return b;
}

bool BlockParser::startTable(std::uint32_t &container) {
    const Block &p = at(container);
    if (p.lineEnd == p.lineBegin || !parseAlignRow(line_.substr(firstNonspace_), aligns_))
        return false;
    std::string_view header = doc_.lineText(p.lineEnd - 1);
    if (countCells(header) != aligns_.size())
        return false;
    size_t rowCost = rowMarkup + aligns_.size() * cellMarkup;
    if (!budget_.spend(tableMarkup + rowCost))
        return false;
    tableRowMarkup_ = rowCost;
    if (p.lineEnd - p.lineBegin > 1)
        container = splitOffLastLine(container, BlockKind::Table);
    Block &t = at(container);
    t.kind = BlockKind::Table;
    BlockExtra &shape = addExtra(container);
    shape.leadingPipe = hasLeadingPipe(header);
    shape.begin = static_cast<std::uint32_t>(doc_.aligns.size());
    shape.size = static_cast<std::uint32_t>(aligns_.size());
    doc_.aligns.insert(doc_.aligns.end(), aligns_.begin(), aligns_.end());
    lineConsumed_ = true;
    return true;
}

// Whether `line` begins a link reference definition: "[label]:", a target, then nothing or a title.
bool beginsReferenceDefinition(std::string_view line) {
    std::string_view label, destination;
    size_t i = scanLabel(line, 0, label);
    if (i == noMatch || i >= line.size() || line[i] != ':')
        return false;
    size_t target = skipWhitespace(line, i + 1);
    i = target < line.size() ? scanDestination(line, target, destination) : noMatch;
    if (i == noMatch)
        return false;
    size_t rest = skipWhitespace(line, i);
    return rest == line.size() ||
           (rest > i && (line[rest] == '"' || line[rest] == '\'' || line[rest] == '('));
}

// A definition on the line after a paragraph line ends the paragraph and begins one of its own, whose
// definitions are taken when it closes. A paragraph that held only definitions takes the line itself,
// so a run of definitions is one block however long. A paragraph of one line is resolved before this
// line is looked at (no line that begins with "[" can be part of the definition above it): when it was
// a definition, this line joins the emptied paragraph whatever it is, so a run of definitions is
// scanned once, not twice.
bool BlockParser::startReferenceDefinition(std::uint32_t &container) {
    auto emptied = [&] { return at(container).lineBegin == at(container).lineEnd; };
    bool resolved = at(container).lineEnd - at(container).lineBegin == 1;
    if (resolved) {
        resolveReferences(container);
        if (emptied())
            return false;
    }
    if (!beginsReferenceDefinition(line_.substr(firstNonspace_)))
        return false;
    if (!resolved) {
        resolveReferences(container);
        if (emptied())
            return false;
    }
    closeTip();
    container = addChild(open_.back(), BlockKind::Paragraph);
    return true;
}

bool BlockParser::startRule(std::uint32_t &container) {
    if (!isRule(line_.substr(firstNonspace_)))
        return false;
    closeUnmatched(lastMatched_);
    container = addChild(container, BlockKind::Rule);
    lineConsumed_ = true;
    return true;
}

// The block a ": definition" line attaches to, and its parent: a term paragraph (directly or after a blank
// line) or a definition list that goes on.
std::uint32_t BlockParser::definitionTarget(std::uint32_t container, std::uint32_t &parent) const {
    const Block &c = doc_.blocks[container];
    parent = c.depth > 0 ? open_[c.depth - 1] : noBlock;
    if (c.kind == BlockKind::Paragraph || c.kind == BlockKind::DefinitionList)
        return container;
    if (isLeaf(c.kind) || c.lastChild == noBlock)
        return noBlock;
    parent = container;
    const Block &last = doc_.blocks[c.lastChild];
    if (last.kind == BlockKind::DefinitionList ||
        (last.kind == BlockKind::Paragraph && !last.open && !last.removed))
        return c.lastChild;
    return noBlock;
}

// Turns a paragraph, the last child of `parent`, into the term of a definition list: the list before it,
// or a new one.
std::uint32_t BlockParser::termToList(std::uint32_t paragraph, std::uint32_t parent) {
    bool afterBlank = !at(paragraph).open;
    while (open_.back() != parent)
        closeTip();
    std::uint32_t before = at(paragraph).next; // the last child's previous sibling
    detach(paragraph, parent);
    at(paragraph).kind = BlockKind::Term;
    std::uint32_t list = before;
    if (before == noBlock || at(before).kind != BlockKind::DefinitionList) {
        list = addChild(parent, BlockKind::DefinitionList);
        popOpen();
    }
    appendChild(list, paragraph);
    at(paragraph).lastLineBlank = afterBlank;
    return list;
}

// Lines that ran on lazily after a definition, right before this next ": definition", are a new term.
// The paragraph is closed by now, so a reference definition may have taken some of them: those stay its.
// A blank line after the paragraph came after the term's lines, so it is the term's: the next definition
// is loose as if no lazy line had come between.
void BlockParser::splitLazyTerm(std::uint32_t list) {
    std::uint32_t d = at(list).lastChild;
    std::uint32_t p = d == noBlock || at(d).kind != BlockKind::Definition ? noBlock : at(d).lastChild;
    if (p == noBlock || p != lazyParagraph_ || at(p).kind != BlockKind::Paragraph)
        return;
    std::uint32_t termBegin = std::max(lazyFrom_, at(p).lineBegin);
    lazyParagraph_ = noBlock;
    if (termBegin == at(p).lineEnd)
        return;
    auto id = static_cast<std::uint32_t>(doc_.blocks.size());
    Block &term = doc_.blocks.emplace_back();
    term.kind = BlockKind::Term;
    term.open = false;
    term.lineBegin = termBegin;
    term.lineEnd = at(p).lineEnd;
    term.lastLineBlank = at(p).lastLineBlank;
    at(p).lastLineBlank = false;
    at(p).lineEnd = termBegin;
    at(p).removed = at(p).lineBegin == termBegin;
    appendChild(list, id);
}

bool BlockParser::startDefinition(std::uint32_t &container) {
    if (!isSpaceOrTab(peek(firstNonspace_ + 1)))
        return false;
    std::uint32_t parent = noBlock;
    std::uint32_t list = definitionTarget(container, parent);
    if (list == noBlock)
        return false;
    bool newList = at(list).kind == BlockKind::Paragraph;
    if (!budget_.spend(definitionMarkup + (newList ? definitionListMarkup : 0)))
        return false;
    closeUnmatched(lastMatched_);
    if (newList) {
        list = termToList(list, parent);
    } else {
        while (std::find(open_.begin(), open_.end(), list) != open_.end() && open_.back() != list)
            closeTip();
        splitLazyTerm(list);
    }
    if (open_.back() != list) {
        at(list).open = true;
        pushOpen(list);
    }
    size_t markerColumn = indent_;
    advanceOffset(firstNonspace_ + 1 - offset_, false);
    size_t before = column_;
    advanceOffset(1, true);
    container = addChild(list, BlockKind::Definition);
    at(container).shape = static_cast<std::uint8_t>(markerColumn + 1 + (column_ - before));
    return true;
}

// A bullet, or digits and a dot, then white space and text: a marker alone on its line is text.
size_t BlockParser::parseListMarker(ListMarker &m) const {
    size_t i = firstNonspace_;
    char c = peek(i);
    if (c == '*' || c == '+' || c == '-') {
        m.ordered = false;
        ++i;
    } else if (chars::isDigit(c)) {
        while (chars::isDigit(peek(i)) && i - firstNonspace_ < 9)
            ++i;
        if (peek(i) != '.')
            return 0;
        m.ordered = true;
        ++i;
    } else {
        return 0;
    }
    if (i >= line_.size() || !isSpaceOrTab(line_[i]) || chars::isBlank(line_.substr(i)))
        return 0;
    m.width = i - firstNonspace_;
    return m.width;
}

// After a paragraph line a list marker is text, except inside a list item, where it begins a list
// nested in the item; so is a marker that would end a quote's or an item's paragraph it runs on lazily,
// unless it is the next item of a list the line is in.
bool BlockParser::startListItem(std::uint32_t &container) {
    bool afterParagraphLine =
        at(container).kind == BlockKind::Paragraph ||
        (at(open_.back()).kind == BlockKind::Paragraph && at(container).kind != BlockKind::List);
    ListMarker m;
    if (parseListMarker(m) == 0 || (afterParagraphLine && !insideItem(at(container))))
        return false;
    // Any bullet goes on with a list of bullets, a number with a list of numbers.
    const Block &c = at(container);
    bool newList = c.kind != BlockKind::List || c.ordered != m.ordered;
    if (!budget_.spend(itemMarkup + (newList ? listMarkup : 0)))
        return false;
    closeUnmatched(lastMatched_);
    size_t markerIndent = indent_;
    // All the white space after the marker is taken: a code block in an item begins on a later line.
    advanceOffset(firstNonspace_ + m.width - offset_, false);
    findFirstNonspace();
    advanceToNonspace();
    if (newList) {
        container = addChild(container, BlockKind::List);
        at(container).ordered = m.ordered;
    }
    container = addChild(container, BlockKind::Item);
    at(container).shape = static_cast<std::uint8_t>(markerIndent);
    openShapes_.back().markerIndent = static_cast<std::uint8_t>(markerIndent);
    return true;
}

// Whether an open block is in an item or a definition, or is one.
bool BlockParser::insideItem(const Block &container) const {
    for (size_t d = container.depth; d > 0; --d)
        if (openShapes_[d].kind == BlockKind::Item || openShapes_[d].kind == BlockKind::Definition)
            return true;
    return false;
}

[[gnu::always_inline]] inline void BlockParser::addText(std::uint32_t container, std::uint32_t lastMatched) {
    findFirstNonspace();
    blank_ = blank_ && !lineConsumed_;
    setLastLineBlank(container);
    std::uint32_t tip = open_.back();
    if (tip != lastMatched && container == lastMatched && !blank_ && at(tip).kind == BlockKind::Paragraph) {
        if (lazyParagraph_ != tip) {
            lazyParagraph_ = tip;
            lazyFrom_ = static_cast<std::uint32_t>(doc_.lines.size());
        }
        addParagraphLine(tip);
        return;
    }
    closeUnmatched(container);
    if (lineConsumed_)
        return;
    Block &c = at(container);
    switch (c.kind) {
    case BlockKind::IndentedCode:
        addLine(container);
        return;
    case BlockKind::FencedCode:
        addLine(container);
        return;
    case BlockKind::Html:
        addLine(container);
        if (htmlBlockEndsHere(c)) {
            closedHtml_ = c.htmlKind() == HtmlBlockKind::Element ? container : noBlock;
            closedHtmlLine_ = lineNumber_;
            closeTip();
        }
        return;
    default:
        break;
    }
    if (blank_)
        return;
    if (c.kind == BlockKind::Heading)
        addHeadingLine(container);
    else if (c.kind == BlockKind::Paragraph) {
        if (lazyParagraph_ == container)
            lazyParagraph_ = noBlock;
        addParagraphLine(container);
    } else if (c.kind == BlockKind::Table) {
        // A row the budget can't pay for ends the table and begins a paragraph.
        if (budget_.spend(tableRowMarkup_))
            addLine(container);
        else
            addParagraphLine(addChild(container, BlockKind::Paragraph));
    } else if (!isLeaf(c.kind))
        addParagraphLine(addChild(container, BlockKind::Paragraph));
}

void BlockParser::setLastLineBlank(std::uint32_t container) {
    Block &c = at(container);
    if (blank_ && !isLeaf(c.kind) && c.lastChild != noBlock)
        flagBlank(c.lastChild);
    bool emptyItemStart = (c.kind == BlockKind::Item || c.kind == BlockKind::Definition) &&
                          c.firstChild == noBlock && container >= firstBlockOfLine_;
    bool blankHere = blank_ && c.kind != BlockKind::Quote && c.kind != BlockKind::Heading &&
                     c.kind != BlockKind::Rule && c.kind != BlockKind::FencedCode && !emptyItemStart;
    if (blankHere) {
        flagBlank(container);
        return;
    }
    c.lastLineBlank = false;
    if (!blank_)
        clearBlankAbove(c);
}

// A block is kept aside once, when its flag goes up, so that blank line after blank line at one level
// adds nothing.
void BlockParser::flagBlank(std::uint32_t b) {
    if (at(b).lastLineBlank)
        return;
    at(b).lastLineBlank = true;
    flaggedBlank_.push_back(b);
}

// Only blank lines set the flags, so the blocks they flagged are kept aside: a line that isn't blank
// clears the flags of those among the open blocks above its container (open blocks above it are its
// ancestors), and forgets those that have closed, which keep their flags, and those already cleared. Deep
// lists with blank lines then cost nothing per level, and paragraph after paragraph nothing per paragraph.
// A quick path's new container, just opened on a line that isn't blank, with a paragraph of `text`.
[[gnu::always_inline]] inline void BlockParser::startParagraphIn(std::uint32_t container,
                                                                 std::string_view text) {
    at(container).lastLineBlank = false;
    clearBlankAbove(at(container));
    std::uint32_t paragraph = addChild(container, BlockKind::Paragraph);
    doc_.addLine(text);
    at(paragraph).lineEnd = doc_.lines.size();
    blank_ = previousBlank_ = false;
}

[[gnu::always_inline]] inline void BlockParser::clearBlankAbove(const Block &container) {
    size_t kept = 0;
    for (std::uint32_t b : flaggedBlank_) {
        Block &blk = at(b);
        if (!blk.open || !blk.lastLineBlank)
            continue;
        if (blk.depth < container.depth)
            blk.lastLineBlank = false;
        else
            flaggedBlank_[kept++] = b;
    }
    flaggedBlank_.resize(kept);
}

void BlockParser::addLine(std::uint32_t b) {
    size_t from = offset_;
    std::uint8_t pad = 0;
    if (partialTab_) {
        ++from;
        pad = static_cast<std::uint8_t>(tabStop - column_ % tabStop);
    }
    doc_.addLine(line_.substr(std::min(from, line_.size())), pad);
    at(b).lineEnd = static_cast<std::uint32_t>(doc_.lines.size());
}

void BlockParser::addParagraphLine(std::uint32_t b) {
    size_t i = offset_;
    while (i < line_.size() && isSpaceOrTab(line_[i]))
        ++i;
    doc_.addLine(line_.substr(i));
    at(b).lineEnd = static_cast<std::uint32_t>(doc_.lines.size());
}

// Keeps the heading's text: without the closing hashes, and with a trailing "{#id}" taken as its id.
void BlockParser::addHeadingLine(std::uint32_t b) {
    auto dropClosingHashes = [](std::string_view s) {
        s = chars::trimSpaces(s);
        size_t end = s.size();
        while (end > 0 && s[end - 1] == '#')
            --end;
        if (end == s.size())
            return s;
        if (end == 0)
            return std::string_view{};
        return isSpaceOrTab(s[end - 1]) ? chars::trimSpaces(s.substr(0, end)) : s;
    };
    std::string_view text = chars::trimSpaces(line_.substr(offset_));
    // Most headings end in neither closing hashes nor an id, and keep their text as it is.
    if (!text.empty() && (text.back() == '#' || text.back() == '}'))
        text = dropClosingHashes(text);
    if (!text.empty() && text.back() == '}') {
        size_t open = text.rfind("{#");
        std::string_view id = open == std::string_view::npos ? std::string_view{}
                                                             : text.substr(open + 2, text.size() - open - 3);
        bool valid = !id.empty() && std::none_of(id.begin(), id.end(), [](char c) {
            return isSpaceOrTab(c) || c == '{' || c == '}';
        });
        if (valid) {
            BlockExtra &extra = addExtra(b);
            extra.begin = static_cast<std::uint32_t>(id.data() - doc_.note);
            extra.size = static_cast<std::uint32_t>(id.size());
            headingIds_.push_back(
                HeadingId{b, 0, extra.begin, extra.size, std::hash<std::string_view>{}(id)});
            text = dropClosingHashes(text.substr(0, open));
        }
    }
    doc_.addLine(text);
    at(b).lineEnd = static_cast<std::uint32_t>(doc_.lines.size());
}

// A block gets its extra as it is made, or as its lines make it a table, the newest block of all: extras
// stay in block order, and one out of it would be put in its place.
BlockExtra &BlockParser::addExtra(std::uint32_t b) {
    at(b).hasExtra = true;
    std::vector<BlockExtra> &extras = doc_.extras;
    auto place =
        extras.empty() || extras.back().block < b
            ? extras.end()
            : std::upper_bound(extras.begin(), extras.end(), b,
                               [](std::uint32_t block, const BlockExtra &e) { return block < e.block; });
    BlockExtra &extra = *extras.insert(place, BlockExtra{});
    extra.block = b;
    return extra;
}

// The headings are made in document order, so they are numbered in the order they are written. All at
// once, as a table of a note's many ids is scattered in memory: the lookups of the next headings are
// started while one is counted, instead of one lookup in the slow memory per heading.
void BlockParser::numberHeadingIds() {
    constexpr size_t lookAhead = 8;
    IdCounts counts(headingIds_, doc_);
    size_t extra = 0; // the extras are in block order too
    for (size_t i = 0; i < headingIds_.size(); ++i) {
        if (i + lookAhead < headingIds_.size())
            counts.prefetch(headingIds_[i + lookAhead].hash);
        while (doc_.extras[extra].block != headingIds_[i].heading)
            ++extra;
        doc_.extras[extra].idRepeat = counts.count(static_cast<std::uint32_t>(i));
    }
}

std::uint32_t BlockParser::addChild(std::uint32_t parent, BlockKind kind) {
    while (!canContain(at(parent).kind, kind)) {
        closeTip();
        parent = open_.back();
    }
    auto id = static_cast<std::uint32_t>(doc_.blocks.size());
    Block &b = doc_.blocks.emplace_back();
    b.kind = kind;
    if (isLeaf(kind))
        b.lineBegin = b.lineEnd = static_cast<std::uint32_t>(doc_.lines.size());
    appendChild(parent, id);
    pushNew(b, id);
    return id;
}

// A block made on this line has no children yet, nor, if an item, its marker's indentation, so its shape
// needs no look at it.
void BlockParser::pushNew(Block &b, std::uint32_t id) {
    size_t depth = open_.size();
    b.depth = static_cast<std::uint8_t>(depth);
    // The run of lists and items ends before depth, or at it, so only a list or an item at its end joins it.
    bool joinsRun = listRunEnd_ == depth && (b.kind == BlockKind::List || b.kind == BlockKind::Item);
    listRunEnd_ += joinsRun;
    emptyRunItems_ += joinsRun && b.kind == BlockKind::Item;
    open_.push_back(id);
    openShapes_.push_back(OpenShape{b.kind, 0, false});
}

void BlockParser::pushOpen(std::uint32_t b) {
    Block &blk = at(b);
    blk.depth = static_cast<std::uint8_t>(open_.size());
    if (listRunEnd_ == open_.size() && (blk.kind == BlockKind::List || blk.kind == BlockKind::Item))
        ++listRunEnd_;
    open_.push_back(b);
    bool hasContent = !isLeaf(blk.kind) && blk.firstChild != noBlock;
    openShapes_.push_back(
        OpenShape{blk.kind, blk.kind == BlockKind::Item ? blk.shape : std::uint8_t{0}, hasContent});
    emptyRunItems_ += emptyRunItem(open_.size() - 1);
}

inline void BlockParser::popOpen() {
    size_t tip = open_.size() - 1;
    emptyRunItems_ -= emptyRunItem(tip);
    open_.pop_back();
    openShapes_.pop_back();
    listRunEnd_ = std::min(listRunEnd_, std::max<size_t>(tip, 1));
}

// Keeps the shape of an open item in step with whether it has children: only items are asked.
void BlockParser::noteContent(const Block &parent, std::uint32_t id) {
    if (parent.kind != BlockKind::Item || !parent.open || parent.depth >= open_.size() ||
        open_[parent.depth] != id)
        return;
    emptyRunItems_ -= emptyRunItem(parent.depth);
    openShapes_[parent.depth].hasContent = parent.firstChild != noBlock;
    emptyRunItems_ += emptyRunItem(parent.depth);
}

inline bool BlockParser::emptyRunItem(size_t index) const {
    const OpenShape &shape = openShapes_[index];
    return index < listRunEnd_ && shape.kind == BlockKind::Item && !shape.hasContent;
}

inline void BlockParser::appendChild(std::uint32_t parent, std::uint32_t child) {
    Block &p = at(parent);
    Block &c = at(child);
    c.next = p.lastChild; // the previous sibling, while this is the last child
    if (p.lastChild != noBlock)
        at(p.lastChild).next = child;
    else
        p.firstChild = child;
    p.lastChild = child;
    noteContent(p, parent);
}

// Unlinks the last child of `parent`. The one before it becomes the last child without its own previous
// sibling, which only paragraphs and definitions are asked for: only a definition list is ever left so.
void BlockParser::detach(std::uint32_t child, std::uint32_t parent) {
    Block &c = at(child);
    Block &p = at(parent);
    std::uint32_t before = c.next;
    p.lastChild = before;
    if (before != noBlock)
        at(before).next = noBlock;
    else
        p.firstChild = noBlock;
    noteContent(p, parent);
    c.next = noBlock;
}

void BlockParser::closeUnmatched(std::uint32_t lastMatched) {
    if (allClosed_)
        return;
    while (open_.back() != lastMatched && open_.size() > 1)
        closeTip();
    allClosed_ = true;
}

void BlockParser::closeTip() {
    std::uint32_t b = open_.back();
    popOpen();
    finalize(b);
}

void BlockParser::finalize(std::uint32_t b) {
    Block &blk = at(b);
    blk.open = false;
    switch (blk.kind) {
    case BlockKind::Paragraph:
        resolveReferences(b);
        blk.removed = blk.lineBegin == blk.lineEnd;
        break;
    case BlockKind::FencedCode:
        fenceItem_ = noBlock;
        break;
    case BlockKind::IndentedCode:
        while (blk.lineEnd > blk.lineBegin && chars::isBlank(doc_.lineText(blk.lineEnd - 1)))
            --blk.lineEnd;
        break;
    case BlockKind::List:
        finalizeList(b);
        break;
    case BlockKind::Definition:
        finalizeDefinition(b);
        break;
    default:
        break;
    }
}

// Whether the paragraph `p` was one line of definitions, taken now: a line after it that begins with "["
// then joins the emptied paragraph whatever it is, as startReferenceDefinition finds, so a run of
// definitions is taken a line at a time without the walk over the block starts. A paragraph line that
// isn't a definition is parsed again there, once: after it the paragraph holds two lines.
bool BlockParser::takenAsDefinitions(std::uint32_t p) {
    if (at(p).lineEnd - at(p).lineBegin != 1)
        return false;
    resolveReferences(p);
    return at(p).lineBegin == at(p).lineEnd;
}

// Definitions at the start of the paragraph are taken out of it. A paragraph that doesn't begin with a
// bracket isn't looked at further.
void BlockParser::resolveReferences(std::uint32_t paragraph) {
    Block &p = at(paragraph);
    if (p.lineBegin != p.lineEnd && doc_.lineText(p.lineBegin).starts_with('['))
        takeDefinitions(p);
}

// Apart from the test for the bracket, so that the paragraphs without one don't pay for the setting up.
// A paragraph of one line (a run of definitions is taken a line at a time) is read in place, and holds
// no line feed to count.
[[gnu::noinline]] void BlockParser::takeDefinitions(Block &p) {
    bool oneLine = p.lineEnd - p.lineBegin == 1;
    std::string_view text =
        oneLine ? doc_.lineText(p.lineBegin) : doc_.linesText(p.lineBegin, p.lineEnd, joined_);
    size_t used = refs_.parseDefinitions(text);
    if (!oneLine)
        p.lineBegin += static_cast<std::uint32_t>(scan::lineFeeds(text.substr(0, used)));
    if (used == text.size() && text.back() != '\n')
        ++p.lineBegin; // the last line, read without its line end
}

bool BlockParser::endsWithBlankLine(std::uint32_t b) {
    while (b != noBlock) {
        if (at(b).lastLineBlank)
            return true;
        BlockKind k = at(b).kind;
        bool descend = k == BlockKind::List || k == BlockKind::Item || k == BlockKind::DefinitionList ||
                       k == BlockKind::Definition;
        b = descend ? at(b).lastChild : noBlock;
    }
    return false;
}

void BlockParser::finalizeList(std::uint32_t list) {
    bool tight = true;
    std::uint32_t paragraphs = 0;
    const std::uint32_t lastItem = at(list).lastChild;
    for (std::uint32_t item = at(list).firstChild; item != noBlock && tight; item = at(item).next) {
        bool lastOne = item == lastItem;
        if (at(item).lastLineBlank && !lastOne) {
            tight = false;
            break;
        }
        const std::uint32_t lastSub = at(item).lastChild;
        for (std::uint32_t sub = at(item).firstChild; sub != noBlock; sub = at(sub).next) {
            if ((!lastOne || sub != lastSub) && endsWithBlankLine(sub)) {
                tight = false;
                break;
            }
            paragraphs += at(sub).kind == BlockKind::Paragraph;
            if (sub == lastSub)
                break;
        }
        if (lastOne)
            break;
    }
    at(list).tight = tight;
    if (tight)
        doc_.untaggedParagraphs += paragraphs;
}

// Each definition is loose on its own: when a blank line comes before it, or between its blocks. Both are
// settled when it closes, as the last child of its list.
void BlockParser::finalizeDefinition(std::uint32_t definition) {
    Block &d = at(definition);
    std::uint32_t before = d.next; // the previous sibling, as this is the last child
    bool loose = before != noBlock && endsWithBlankLine(before);
    for (std::uint32_t sub = d.firstChild; sub != noBlock && sub != d.lastChild && !loose; sub = at(sub).next)
        loose = endsWithBlankLine(sub);
    d.tight = !loose;
}

// Splits the text at LF, and at CR LF and lone CR when it has CR bytes. Lines are looked for 16 bytes at
// a time in place, as a call to find each short line's end cost more than the scan.
template <typename OnLine> void forEachLine(std::string_view text, bool hasCr, OnLine &&onLine) {
    static constexpr scan::ByteSet lineFeed = scan::byteSet("\n"), lineEnd = scan::byteSet("\n\r");
    const char *data = text.data();
    const size_t n = text.size();
    for (size_t p = 0; p < n;) {
        size_t e =
            hasCr ? scan::skipOrdinary(data, p, n, lineEnd,
                                       [](auto v) { return scan::equalsAny<'\n', '\r'>(v); })
                  : scan::skipOrdinary(data, p, n, lineFeed, [](auto v) { return scan::equalsAny<'\n'>(v); });
        onLine(std::string_view(data + p, e - p));
        if (hasCr && e + 1 < n && data[e] == '\r' && data[e + 1] == '\n')
            ++e;
        p = e + 1;
    }
}

} // namespace

void parseBlocks(std::string_view text, bool hasCr, Document &doc, ReferenceMap &refs, MarkupBudget &budget) {
    doc.note = text.data();
    BlockParser parser(text, doc, refs, budget);
    forEachLine(text, hasCr, [&](std::string_view line) { parser.processLine(line); });
    parser.finish();
}

} // namespace markdown
