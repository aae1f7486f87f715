#include "markdown/html_writer.hpp"

#include "markdown/chars.hpp"
#include "markdown/escape.hpp"
#include "markdown/inline_parser.hpp"
#include "markdown/table_syntax.hpp"

#include <string_view>

namespace markdown {
namespace {

using namespace std::string_view_literals;

class HtmlWriter {
public:
    HtmlWriter(const Document &doc, ReferenceMap &refs, std::string &out)
        : doc_(doc), inlines_(refs), out_(out), base_(out.size()) {}

    void block(std::uint32_t b, bool tight);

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
    // Starts a block element on a line of its own.
    void newLine() {
        if (out_.size() > base_ && out_.back() != '\n')
            out_ += '\n';
    }
    void wrap(std::uint32_t b, std::string_view open, std::string_view close, bool tight) {
        newLine();
        out_ += open;
        children(b, tight);
        newLine();
        out_ += close;
    }
    std::string_view inlineText(const Block &b);
    void inlines(const Block &b) { inlines_.render(inlineText(b), out_); }
    void list(const Block &b, std::uint32_t id);
    void heading(const Block &b, std::uint32_t id);
    void code(const Block &b, std::uint32_t id, bool fenced);
    void html(const Block &b);
    void table(const Block &b, std::uint32_t id);
    void tableRow(std::string_view row, const BlockExtra &table, bool header, size_t &padBudget);
    void terms(const Block &b);

    const Document &doc_;
    InlineRenderer inlines_;
    std::string &out_;
    size_t base_;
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
        out_ += "<li>"sv;
        children(id, tight);
        out_ += "</li>\n"sv;
        break;
    case BlockKind::DefinitionList:
        wrap(id, "<dl>\n", "</dl>\n", false);
        break;
    case BlockKind::Term:
        terms(b);
        break;
    case BlockKind::Definition:
        newLine();
        out_ += "<dd>"sv;
        children(id, b.tight);
        out_ += "</dd>\n"sv;
        break;
    case BlockKind::Paragraph:
        if (b.removed)
            break;
        if (tight) {
            inlines(b);
        } else {
            newLine();
            out_ += "<p>"sv;
            inlines(b);
            out_ += "</p>\n"sv;
        }
        break;
    case BlockKind::Heading:
        heading(b, id);
        break;
    case BlockKind::Rule:
        newLine();
        out_ += "<hr />\n"sv;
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
    out_ += b.ordered ? "<ol>\n"sv : "<ul>\n"sv;
    children(id, b.tight);
    newLine();
    out_ += b.ordered ? "</ol>\n"sv : "</ul>\n"sv;
}

// The block's text without the white space at its end.
std::string_view HtmlWriter::inlineText(const Block &b) {
    std::string_view text = doc_.linesText(b.lineBegin, b.lineEnd, joined_);
    while (!text.empty() && chars::isWhitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

void HtmlWriter::heading(const Block &b, std::uint32_t id) {
    char level = static_cast<char>('0' + b.shape);
    newLine();
    out_ += "<h"sv;
    out_ += level;
    if (const BlockExtra *extra = extraOf(id)) {
        // Repeats of an id within one document get "-1", "-2", ... so ids stay unique.
        out_ += " id=\""sv;
        writeAttribute(out_, doc_.infoOf(*extra));
        if (std::uint32_t repeat = extra->idRepeat; repeat > 0) {
            out_ += '-';
            out_ += std::to_string(repeat);
        }
        out_ += '"';
    }
    out_ += '>';
    inlines(b);
    out_ += "</h"sv;
    out_ += level;
    out_ += ">\n"sv;
}

void HtmlWriter::code(const Block &b, std::uint32_t id, bool fenced) {
    newLine();
    out_ += "<pre><code"sv;
    const BlockExtra *extra = fenced ? extraOf(id) : nullptr;
    if (std::string_view info = extra == nullptr ? std::string_view{} : doc_.infoOf(*extra); !info.empty()) {
        out_ += " class=\"language-"sv;
        writeAttribute(out_, info.substr(0, std::min(info.find_first_of(" \t"), info.size())));
        out_ += '"';
    }
    out_ += '>';
    for (std::uint32_t i = b.lineBegin; i < b.lineEnd; ++i) {
        out_.append(doc_.lines[i].pad(), ' ');
        writeEscaped(out_, doc_.lineText(i));
        out_ += '\n';
    }
    out_ += "</code></pre>\n"sv;
}

void HtmlWriter::html(const Block &b) {
    newLine();
    for (std::uint32_t i = b.lineBegin; i < b.lineEnd; ++i) {
        out_.append(doc_.lines[i].pad(), ' ');
        out_ += doc_.lineText(i);
        out_ += '\n';
    }
}

void HtmlWriter::terms(const Block &b) {
    for (std::uint32_t i = b.lineBegin; i < b.lineEnd; ++i) {
        newLine();
        out_ += "<dt>"sv;
        inlines_.render(chars::trimSpaces(doc_.lineText(i)), out_);
        out_ += "</dt>\n"sv;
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
    out_ += "<table>\n<thead>\n"sv;
    tableRow(doc_.lineText(b.lineBegin), shape, true, padBudget);
    out_ += "</thead>\n"sv;
    if (b.lineEnd - b.lineBegin > 1) {
        out_ += "<tbody>\n"sv;
        for (std::uint32_t i = b.lineBegin + 1; i < b.lineEnd; ++i)
            tableRow(doc_.lineText(i), shape, false, padBudget);
        out_ += "</tbody>\n"sv;
    }
    out_ += "</table>\n"sv;
}

void HtmlWriter::tableRow(std::string_view row, const BlockExtra &table, bool header, size_t &padBudget) {
    // The start tag of a cell for each alignment, so that a cell takes two appends.
    static constexpr std::string_view headerTags[] = {"<th>", "<th align=\"left\">", "<th align=\"center\">",
                                                      "<th align=\"right\">"};
    static constexpr std::string_view bodyTags[] = {"<td>", "<td align=\"left\">", "<td align=\"center\">",
                                                    "<td align=\"right\">"};
    const std::string_view *startTags = header ? headerTags : bodyTags;
    std::string_view endTag = header ? "</th>\n" : "</td>\n";
    const Align *aligns = &doc_.aligns[table.begin];
    size_t column = 0;
    auto startCell = [&] { out_ += startTags[static_cast<int>(aligns[column])]; };
    auto endCell = [&] {
        out_ += endTag;
        ++column;
    };
    // Most rows have no backslash, so their cells need no look for an escaped pipe.
    bool escapes = row.find('\\') != std::string_view::npos;
    out_ += "<tr>\n"sv;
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
        inlines_.render(cell, out_);
        endCell();
    });
    for (; column < table.size && padBudget > 0; --padBudget) {
        startCell();
        endCell();
    }
    out_ += "</tr>\n"sv;
}

} // namespace

void writeHtml(const Document &doc, ReferenceMap &refs, std::string &out) {
    HtmlWriter writer(doc, refs, out);
    writer.block(0, false);
}

} // namespace markdown
