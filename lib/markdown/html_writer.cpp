#include "markdown/html_writer.hpp"

#include "markdown/byte_scan.hpp"
#include "markdown/chars.hpp"
#include "markdown/escape.hpp"
#include "markdown/inline_parser.hpp"
#include "markdown/table_syntax.hpp"
#include "markdown/text_marks.hpp"

#include <array>
#include <cstring>
#include <string_view>

namespace markdown {
namespace {

using namespace std::string_view_literals;

constexpr size_t shortText = 32;
constexpr size_t cellTagRoom = 20; // the longest start tag of a table cell, and its NUL

// How a byte bears on whether a short text is written as it is. Most bytes the smart punctuation looks at
// change only next to certain others: a digit only with a slash in the text (a fraction), a dot only
// before a dot or a space (an ellipsis), a dash only before a dash, a parenthesis only before the letter
// of a symbol. So a short text of numbers and plain words (a table cell, a heading) is taken as it is,
// without setting up the inline parser. Flags, so that a text's digits and slashes are gathered by an or.
enum ShortTextByte : unsigned char { plain = 0, digit = 1, slash = 2, beforeOther = 4, rewritten = 8 };

constexpr std::array<unsigned char, 256> shortTextBytes = [] {
    std::array<unsigned char, 256> kinds{};
    for (const char *bytes : {markupBytes, smartBytes})
        for (; *bytes != '\0'; ++bytes)
            kinds[static_cast<unsigned char>(*bytes)] = rewritten;
    for (char d = '1'; d <= '9'; ++d)
        kinds[static_cast<unsigned char>(d)] = digit;
    kinds['/'] = kinds[0xE2] = slash; // 0xE2 begins the fraction slash
    kinds['.'] = kinds['-'] = kinds['('] = beforeOther;
    return kinds;
}();

// Whether the dot, dash or parenthesis `c` changes nothing before `next` ('\0' at the end).
bool unchangedBefore(char c, char next) {
    if (c == '.')
        return next != '.' && next != ' ';
    if (c == '-')
        return next != '-';
    char letter = chars::toLower(next);
    return letter != 'c' && letter != 'r' && letter != 't';
}

// Copies a short text to `to` as it is checked; returns whether it holds nothing that the inline parser
// or the smart punctuation writes as something else, so that the copy is the output.
bool copiedAsItIs(std::string_view text, char *to) {
    unsigned seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned kind = shortTextBytes[static_cast<unsigned char>(text[i])];
        seen |= kind;
        if (kind >= beforeOther) [[unlikely]] {
            if (kind == rewritten || !unchangedBefore(text[i], i + 1 < text.size() ? text[i + 1] : '\0'))
                return false;
        }
        to[i] = text[i];
    }
    return (seen & (digit | slash)) != (digit | slash);
}

// The writer's own bytes (tags, line ends, plain text), gathered and appended to the output a few KB at
// a time: a note of one block per line writes a few short tags per line, and an append each cost more
// than the rest of the block. What other writers add goes to the output itself, after a flush.
class StagedOutput {
public:
    explicit StagedOutput(std::string &out) : out_(out), base_(out.size()) {}

    // Inlined, so that a tag's bytes are copied as a few moves of its known size.
    [[gnu::always_inline]] void put(std::string_view s) {
        if (s.size() > capacity - size_) [[unlikely]] {
            flush();
            if (s.size() > capacity) {
                out_ += s;
                return;
            }
        }
        std::memcpy(buffer_ + size_, s.data(), s.size());
        size_ += s.size();
    }
    [[gnu::always_inline]] void put(char c) {
        if (size_ == capacity)
            flush();
        buffer_[size_++] = c;
    }
    void put(size_t count, char c) {
        for (; count > 0; --count)
            put(c);
    }
    // Room for `n` more bytes (at most the capacity), to be written and then committed.
    char *room(size_t n) {
        if (n > capacity - size_)
            flush();
        return buffer_ + size_;
    }
    void commit(size_t n) { size_ += n; }
    // Starts a block element on a line of its own.
    void newLine() {
        char last = size_ > 0 ? buffer_[size_ - 1] : out_.size() > base_ ? out_.back() : '\n';
        if (last != '\n')
            put('\n');
    }
    // The output with everything put so far, for a writer that appends to it.
    std::string &flushed() {
        flush();
        return out_;
    }
    void flush() {
        out_.append(buffer_, size_);
        size_ = 0;
    }

private:
    static constexpr size_t capacity = 4096;
    std::string &out_;
    size_t base_;
    size_t size_ = 0;
    char buffer_[capacity];
};

class HtmlWriter {
public:
    HtmlWriter(const Document &doc, ReferenceMap &refs, std::string &out)
        : doc_(doc), inlines_(refs), out_(out) {}

    void block(std::uint32_t b, bool tight);
    void finish() { out_.flush(); }

private:
    const Block &at(std::uint32_t b) const { return doc_.blocks[b]; }
    // Blocks with extras are met in block order, as their extras are kept, so the next one is looked at
    // first.
    const BlockExtra *extraOf(std::uint32_t b) {
        if (!at(b).hasExtra)
            return nullptr;
        if (nextExtra_ < doc_.extras.size() && doc_.extras[nextExtra_].block == b)
            return &doc_.extras[nextExtra_++];
        return doc_.extraOf(b);
    }
    void children(std::uint32_t b, bool tight) {
        const std::uint32_t last = at(b).lastChild;
        for (std::uint32_t c = at(b).firstChild; c != noBlock; c = at(c).next) {
            block(c, tight);
            if (c == last)
                break;
        }
    }
    void newLine() { out_.newLine(); }
    void wrap(std::uint32_t b, std::string_view open, std::string_view close, bool tight) {
        newLine();
        out_.put(open);
        children(b, tight);
        newLine();
        out_.put(close);
    }
    std::string_view inlineText(const Block &b);
    void inlines(const Block &b) { writeInline(inlineText(b)); }
    void writeInline(std::string_view text) {
        if (text.size() <= shortText && copiedAsItIs(text, out_.room(text.size()))) {
            out_.commit(text.size());
            return;
        }
        inlines_.render(text, out_.flushed());
    }
    void list(const Block &b, std::uint32_t id);
    void heading(const Block &b, std::uint32_t id);
    void code(const Block &b, std::uint32_t id, bool fenced);
    void html(const Block &b);
    void table(const Block &b, std::uint32_t id);
    void tableRow(std::string_view row, const BlockExtra &table, bool header, size_t &padBudget);
    void terms(const Block &b);

    const Document &doc_;
    InlineRenderer inlines_;
    StagedOutput out_;
    size_t nextExtra_ = 0;
    std::string joined_, cell_;
};

void HtmlWriter::block(std::uint32_t id, bool tight) {
    const Block &b = at(id);
    switch (b.kind) {
    case BlockKind::Document:
        children(id, false);
        break;
    case BlockKind::Quote:
        wrap(id, "<blockquote>\n", "</blockquote>\n", false);
        break;
    case BlockKind::List:
        list(b, id);
        break;
    case BlockKind::Item:
        newLine();
        out_.put("<li>"sv);
        children(id, tight);
        out_.put("</li>\n"sv);
        break;
    case BlockKind::DefinitionList:
        wrap(id, "<dl>\n", "</dl>\n", false);
        break;
    case BlockKind::Term:
        terms(b);
        break;
    case BlockKind::Definition:
        newLine();
        out_.put("<dd>"sv);
        children(id, b.tight);
        out_.put("</dd>\n"sv);
        break;
    case BlockKind::Paragraph:
        if (b.removed)
            break;
        if (tight) {
            inlines(b);
        } else {
            newLine();
            out_.put("<p>"sv);
            inlines(b);
            out_.put("</p>\n"sv);
        }
        break;
    case BlockKind::Heading:
        heading(b, id);
        break;
    case BlockKind::Rule:
        newLine();
        out_.put("<hr />\n"sv);
        break;
    case BlockKind::IndentedCode:
        code(b, id, false);
        break;
    case BlockKind::FencedCode:
        code(b, id, true);
        break;
    case BlockKind::Html:
        html(b);
        break;
    case BlockKind::Table:
        table(b, id);
        break;
    }
}

void HtmlWriter::list(const Block &b, std::uint32_t id) {
    newLine();
    out_.put(b.ordered ? "<ol>\n"sv : "<ul>\n"sv);
    children(id, b.tight);
    newLine();
    out_.put(b.ordered ? "</ol>\n"sv : "</ul>\n"sv);
}

// The block's text without the white space at its end.
inline std::string_view HtmlWriter::inlineText(const Block &b) {
    std::string_view text = b.lineEnd - b.lineBegin == 1 ? doc_.lineText(b.lineBegin)
                                                         : doc_.linesText(b.lineBegin, b.lineEnd, joined_);
    while (!text.empty() && chars::isWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

void HtmlWriter::heading(const Block &b, std::uint32_t id) {
    // The tags of every level have one size, so that each is copied as a few moves.
    static constexpr char openTags[7][4] = {"<h0", "<h1", "<h2", "<h3", "<h4", "<h5", "<h6"};
    static constexpr char closeTags[7][7] = {"</h0>\n", "</h1>\n", "</h2>\n", "</h3>\n",
                                             "</h4>\n", "</h5>\n", "</h6>\n"};
    size_t level = std::min<size_t>(b.shape, 6);
    newLine();
    out_.put(std::string_view(openTags[level], 3));
    if (const BlockExtra *extra = extraOf(id)) {
        // Repeats of an id within one document get "-1", "-2", ... so ids stay unique.
        out_.put(" id=\""sv);
        writeAttribute(out_.flushed(), doc_.infoOf(*extra));
        if (std::uint32_t repeat = extra->idRepeat; repeat > 0) {
            out_.put('-');
            out_.put(std::to_string(repeat));
        }
        out_.put('"');
    }
    out_.put('>');
    inlines(b);
    out_.put(std::string_view(closeTags[level], 6));
}

void HtmlWriter::code(const Block &b, std::uint32_t id, bool fenced) {
    newLine();
    out_.put("<pre><code"sv);
    const BlockExtra *extra = fenced ? extraOf(id) : nullptr;
    if (std::string_view info = extra == nullptr ? std::string_view{} : doc_.infoOf(*extra); !info.empty()) {
        out_.put(" class=\"language-"sv);
        writeAttribute(out_.flushed(), info.substr(0, std::min(info.find_first_of(" \t"), info.size())));
        out_.put('"');
    }
    out_.put('>');
    for (std::uint32_t i = b.lineBegin; i < b.lineEnd; ++i) {
        out_.put(doc_.lines[i].pad(), ' ');
        writeEscaped(out_.flushed(), doc_.lineText(i));
        out_.put('\n');
    }
    out_.put("</code></pre>\n"sv);
}

void HtmlWriter::html(const Block &b) {
    newLine();
    for (std::uint32_t i = b.lineBegin; i < b.lineEnd; ++i) {
        out_.put(doc_.lines[i].pad(), ' ');
        out_.put(doc_.lineText(i));
        out_.put('\n');
    }
}

void HtmlWriter::terms(const Block &b) {
    for (std::uint32_t i = b.lineBegin; i < b.lineEnd; ++i) {
        newLine();
        out_.put("<dt>"sv);
        writeInline(chars::trimSpaces(doc_.lineText(i)));
        out_.put("</dt>\n"sv);
    }
}

void HtmlWriter::table(const Block &b, std::uint32_t id) {
    // Short rows are filled with empty cells, but only up to the table's own size, so a wide header
    // over many short rows can't multiply the output.
    size_t padBudget = 0;
    for (std::uint32_t i = b.lineBegin; i < b.lineEnd; ++i)
        padBudget += doc_.lineText(i).size();
    const BlockExtra &shape = *extraOf(id);
    newLine();
    out_.put("<table>\n<thead>\n"sv);
    tableRow(doc_.lineText(b.lineBegin), shape, true, padBudget);
    out_.put("</thead>\n"sv);
    if (b.lineEnd - b.lineBegin > 1) {
        out_.put("<tbody>\n"sv);
        for (std::uint32_t i = b.lineBegin + 1; i < b.lineEnd; ++i)
            tableRow(doc_.lineText(i), shape, false, padBudget);
        out_.put("</tbody>\n"sv);
    }
    out_.put("</table>\n"sv);
}

void HtmlWriter::tableRow(std::string_view row, const BlockExtra &table, bool header, size_t &padBudget) {
    // The tags of a cell for each alignment, each copied as a few moves of one size and then cut to its
    // own length.
    struct Tag {
        char bytes[cellTagRoom];
        size_t size;
    };
    static constexpr Tag headerTags[] = {{"<th>", 4},
                                         {"<th align=\"left\">", 17},
                                         {"<th align=\"center\">", 19},
                                         {"<th align=\"right\">", 18}};
    static constexpr Tag bodyTags[] = {{"<td>", 4},
                                       {"<td align=\"left\">", 17},
                                       {"<td align=\"center\">", 19},
                                       {"<td align=\"right\">", 18}};
    static constexpr Tag endTags[] = {{"</th>\n", 6}, {"</td>\n", 6}};
    const Tag *startTags = header ? headerTags : bodyTags;
    const Tag &endTag = endTags[header ? 0 : 1];
    auto putTag = [&](const Tag &tag) {
        std::memcpy(out_.room(cellTagRoom), tag.bytes, cellTagRoom);
        out_.commit(tag.size);
    };
    const Align *aligns = &doc_.aligns[table.begin];
    size_t column = 0;
    auto startCell = [&] { putTag(startTags[static_cast<int>(aligns[column])]); };
    auto endCell = [&] {
        putTag(endTag);
        ++column;
    };
    // Most rows have no backslash, so their cells need no look for an escaped pipe.
    bool escapes = row.find('\\') != std::string_view::npos;
    out_.put("<tr>\n"sv);
    forEachCell(row, table.leadingPipe, [&](std::string_view cell) {
        if (column >= table.size)
            return;
        startCell();
        if (escapes && cell.find("\\|") != std::string_view::npos) {
            cell_.clear();
            for (size_t i = 0; i < cell.size(); ++i)
                if (!(cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == '|'))
                    cell_ += cell[i];
            cell = cell_;
        }
        writeInline(cell);
        endCell();
    });
    for (; column < table.size && padBudget > 0; --padBudget) {
        startCell();
        endCell();
    }
    out_.put("</tr>\n"sv);
}

} // namespace

void writeHtml(const Document &doc, ReferenceMap &refs, std::string &out) {
    HtmlWriter writer(doc, refs, out);
    writer.block(0, false);
    writer.finish();
}

} // namespace markdown
