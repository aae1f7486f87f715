// Conversion of whole documents: the examples of markdown/*.txt, each a document and the exact fragment
// it becomes; then inputs built by code, to be slow or deep or to spend a budget, and their bounds.
#include "markdown/escape.hpp"
#include "markdown/markdown.hpp"
#include "markdown/text_marks.hpp"
#include "markdown_examples.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::literals;

namespace examples {
// A failing example is named by its place; the failure message holds its bytes.
void PrintTo(const Example &example, std::ostream *os) {
    *os << example.file << ":" << example.line;
}
} // namespace examples

namespace {

const examples::ExampleSet &exampleFiles() {
    static const examples::ExampleSet set = examples::readExampleFiles(TW_MARKDOWN_EXAMPLES);
    return set;
}

class Example : public testing::TestWithParam<examples::Example> {};

TEST_P(Example, GivesItsOutput) {
    const examples::Example &example = GetParam();
    std::string actual = markdown::toHtml(example.input);
    if (actual != example.expected)
        ADD_FAILURE_AT(example.file.c_str(), static_cast<int>(example.line))
            << "this example's output differs\ninput:\n"
            << examples::toExampleText(example.input) << "expected:\n"
            << examples::toExampleText(example.expected) << "actual:\n"
            << examples::toExampleText(actual);
}

INSTANTIATE_TEST_SUITE_P(Files, Example, testing::ValuesIn(exampleFiles().examples),
                         [](const testing::TestParamInfo<examples::Example> &info) {
                             return info.param.name;
                         });

TEST(ExampleFiles, AreWellFormed) {
    for (const examples::FileError &error : exampleFiles().errors)
        ADD_FAILURE_AT(error.file.c_str(), static_cast<int>(error.line)) << error.message;
}

TEST(ToHtml, AppendsToTheCallersBuffer) {
    std::string out = "kept";
    markdown::toHtml("*a*", out);
    EXPECT_EQ(out, "kept<p><em>a</em></p>\n");
}

// The bytes of a paragraph that markup and smart punctuation look at are found 64 at a time, with the two
// bytes after each: each shape at every offset across two such blocks, at the end of the text and before
// more.
TEST(ToHtml, FindsMarkupAndSmartPunctuationAtEveryOffset) {
    struct Shape {
        std::string_view markdown, html;
    };
    constexpr Shape shapes[] = {
        {"--", "&ndash;"},
        {"...", "&hellip;"},
        {". . .", "&hellip;"},
        {"1/2", "<sup>1</sup>&frasl;<sub>2</sub>"},
        {"(c)", "&copy;"},
        {"\"q\"", "&ldquo;q&rdquo;"},
        {"*e*", "<em>e</em>"},
        {"`c`", "<code>c</code>"},
        {"[l](u)", "<a href=\"u\">l</a>"},
        {"a&b", "a&amp;b"},
        // A fraction starts after a token whatever the byte before, not inside a word.
        {"\\/1/2", "/<sup>1</sup>&frasl;<sub>2</sub>"},
        {"a1/2 2024", "a1/2 2024"},
        // A line end with spaces before it is a break, whose spaces are dropped.
        {"b  \nc", "b<br />\nc"},
        {"b \nc", "b\nc"},
        // Bytes beyond ASCII whose low seven bits are those of ':', '*' and '&' are text, valid UTF-8 or not.
        {"http\xBA//x.y \xC2\xAA\xC2\xA6", "http\xBA//x.y \xC2\xAA\xC2\xA6"}};
    for (const Shape &shape : shapes)
        for (size_t offset = 1; offset < 140; ++offset)
            for (std::string_view after : {"", " z"}) {
                std::string prefix(offset, 'a');
                std::string input = prefix + " " + std::string(shape.markdown) + std::string(after);
                std::string expected =
                    "<p>" + prefix + " " + std::string(shape.html) + std::string(after) + "</p>\n";
                ASSERT_EQ(markdown::toHtml(input), expected) << "offset " << offset;
            }
}

// A link target's bytes kept as they are are passed over 16 at a time: every byte value, at every offset
// across two such blocks, is kept, written as "&amp;" or percent-encoded as it is on its own.
TEST(LinkTargets, EncodeEveryByteAtEveryOffset) {
    constexpr std::string_view kept = "-_.+!*'(),%#@?=;:/$~[]";
    auto encoded = [&](unsigned char c) -> std::string {
        if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || kept.find(c) != kept.npos)
            return std::string(1, static_cast<char>(c));
        if (c == '&')
            return "&amp;";
        static constexpr char hex[] = "0123456789ABCDEF";
        return {'%', hex[c >> 4], hex[c & 15]};
    };
    for (int c = 0; c < 256; ++c)
        for (size_t offset = 0; offset < 40; ++offset) {
            std::string prefix(offset, 'a');
            std::string target = prefix + static_cast<char>(c) + "bcd";
            std::string out;
            markdown::writeUrl(out, target);
            ASSERT_EQ(out, prefix + encoded(static_cast<unsigned char>(c)) + "bcd")
                << "byte " << c << " at " << offset;
        }
}

// The widest way of marking (where the machine has one) and the 16-byte blocks find the same special bytes
// and the same candidates for smart punctuation, but for line ends (the widest marks only those that may be
// breaks), digits (it also looks at the byte before one) and bytes beyond ASCII (which it may take for
// candidates, to be written as they are).
TEST(TextMarks, EveryWayMarksTheSameBytes) {
    std::vector<std::string> texts{""};
    for (const examples::Example &example : exampleFiles().examples) {
        texts.push_back(example.input);
        texts.front() += example.input; // all of them, across many blocks
    }
    markdown::TextMarks widest, blocks;
    for (std::string_view text : texts) {
        bool widestFound = widest.mark(text),
             blocksFound = blocks.mark(text, markdown::TextMarks::Way::blocks);
        ASSERT_TRUE(blocksFound || !widestFound) << text;
        for (size_t i = 0; i < text.size(); ++i) {
            auto at = [&](const markdown::scan::ByteBits &bits) { return bits.next(i, i + 1) == i; };
            auto c = static_cast<unsigned char>(text[i]);
            bool comparable = c < 0x80 && !(c >= '0' && c <= '9');
            ASSERT_TRUE(c == '\n' || at(widest.specials) == at(blocks.specials)) << text << "\nat " << i;
            ASSERT_TRUE(!comparable || at(widest.candidates) == at(blocks.candidates))
                << text << "\nat " << i;
        }
    }
}

TEST(ToHtml, HeadingIdRepeatsCountPerDocument) {
    // Converting the same note again (each live update) must not continue the "-1", "-2" count.
    std::string_view note = "# A {#x}\n# B {#x}\n";
    EXPECT_EQ(markdown::toHtml(note), markdown::toHtml(note));
    EXPECT_EQ(markdown::toHtml(note), "<h1 id=\"x\">A</h1>\n<h1 id=\"x-1\">B</h1>\n");
}

size_t count(std::string_view haystack, std::string_view needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

std::string repeat(std::string_view piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Inputs built by code convert on a thread of their own, and the test fails (with "" as the output) if
// that takes longer than 30 s: a guard against hangs far above what any of them takes, whose speed is
// measured in the benchmark. A conversion that hangs is left running until the program ends.
std::string guardedToHtml(std::string doc) {
    auto task = std::make_shared<std::packaged_task<std::string()>>(
        [doc = std::move(doc)] { return markdown::toHtml(doc); });
    std::future<std::string> out = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (out.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "still converting after 30 s";
        return "";
    }
    return out.get();
}

// 64 open blocks at most: the document and 63 quotes; a list level takes two (the list and its item), and
// the paragraph of the item above is still open when the next level's marker comes, so 31 levels.
TEST(Nesting, DeepQuotesAreCappedAndKeepTheirText) {
    std::string out = guardedToHtml(repeat(">", 10000) + " deep\n");
    EXPECT_EQ(count(out, "<blockquote>"), 63u);
    EXPECT_EQ(count(out, "</blockquote>"), 63u);
    EXPECT_NE(out.find("<p>" + repeat("&gt;", 10000 - 63) + " deep</p>"), std::string::npos);
}

TEST(Nesting, DeepListsAreCappedAndKeepTheirText) {
    std::string doc;
    for (size_t i = 0; i < 500; ++i)
        doc += std::string(i, '\t') + "- item\n";
    std::string out = guardedToHtml(doc);
    EXPECT_EQ(count(out, "<ul>"), 31u);
    EXPECT_EQ(count(out, "</ul>"), 31u);
    EXPECT_EQ(count(out, "<li>"), 31u);
    EXPECT_EQ(count(out, "item"), 500u);
}

TEST(Nesting, AMarkerAtTheFirstColumnPastTheCapStaysText) {
    // The next item of the outermost list would close all the levels, but no container opens at the cap.
    std::string doc;
    for (size_t i = 0; i < 40; ++i)
        doc += std::string(i, '\t') + "- item\n";
    std::string out = guardedToHtml(doc + "- top\n");
    EXPECT_EQ(count(out, "<li>"), 31u);
    EXPECT_NE(out.find("- item\n- top</li>"), std::string::npos);
}

// Containers and table rows are paid from one budget per document (ten times its size, at least 1 MiB,
// shared with reference expansion). A family of nothing but markers opens containers until it runs out,
// then keeps the rest as text: the first paragraphs whole, one cut short, the others text.
struct NestingFamily {
    const char *name;
    std::string unit;          // one paragraph of markers, repeated to fill the document
    size_t unitCost;           // what its containers cost when all of them open
    std::string whole, asText; // the unit converted with and without its containers
};

std::string nest(std::string_view open, std::string_view inner, std::string_view close, size_t depth) {
    return repeat(open, depth) + std::string(inner) + repeat(close, depth);
}

class MarkupBudgetFamily : public testing::TestWithParam<NestingFamily> {};

TEST_P(MarkupBudgetFamily, OpensContainersUntilTheBudgetEndsThenKeepsText) {
    const NestingFamily &f = GetParam();
    const size_t units = (1 << 20) / f.unit.size();
    std::string doc = repeat(f.unit, units);
    std::string out = guardedToHtml(doc);

    size_t whole = std::max<size_t>(1 << 20, 10 * doc.size()) / f.unitCost;
    ASSERT_LT(whole + 1, units); // the family does reach the budget
    std::string head = repeat(f.whole, whole), tail = repeat(f.asText, units - whole - 1);
    ASSERT_GE(out.size(), head.size() + tail.size());
    EXPECT_TRUE(out.compare(0, head.size(), head) == 0);
    EXPECT_TRUE(out.compare(out.size() - tail.size(), tail.size(), tail) == 0);
    EXPECT_LE(out.size() - head.size() - tail.size(), f.whole.size());
    EXPECT_LE(out.size(), 20 * doc.size() + (2 << 20));
}

std::string alignedRow(const std::string &tag, std::string_view first, std::string_view second) {
    std::string row = "<tr>\n";
    for (std::string_view cell : {first, second})
        row += "<" + tag + " align=\"center\">" + std::string(cell) + "</" + tag + ">\n";
    return row + "</tr>\n";
}

// Quote and list tags (27 and 11 bytes), an item (11), a table (51), each row of two cells (61).
const NestingFamily nestingFamilies[] = {
    {"quotes", repeat(">", 63) + "x\n\np\n\n", 63 * 27,
     nest("<blockquote>\n", "<p>x</p>\n", "</blockquote>\n", 63) + "<p>p</p>\n",
     "<p>" + repeat("&gt;", 63) + "x</p>\n<p>p</p>\n"},
    {"lists", repeat("- ", 31) + "x\n\np\n\n", 31 * 22,
     nest("<ul>\n<li>\n", "<ul>\n<li>x</li>\n</ul>\n", "</li>\n</ul>\n", 30) + "<p>p</p>\n",
     "<p>" + repeat("- ", 31) + "x</p>\n<p>p</p>\n"},
    {"quoted_lists", repeat("> - ", 16) + "x\n\np\n\n", 16 * (27 + 22),
     nest("<blockquote>\n<ul>\n<li>\n", "<blockquote>\n<ul>\n<li>x</li>\n</ul>\n</blockquote>\n",
          "</li>\n</ul>\n</blockquote>\n", 15) +
         "<p>p</p>\n",
     "<p>" + repeat("&gt; - ", 16) + "x</p>\n<p>p</p>\n"},
    {"aligned_table_rows", "a|b\n:-:|:-:\n" + repeat("|\n", 6) + "\n", 51 + 7 * 61,
     "<table>\n<thead>\n" + alignedRow("th", "a", "b") + "</thead>\n<tbody>\n" +
         repeat(alignedRow("td", "", ""), 6) + "</tbody>\n</table>\n",
     "<p>a|b\n:-:|:-:\n" + repeat("|\n", 5) + "|</p>\n"},
};

INSTANTIATE_TEST_SUITE_P(Families, MarkupBudgetFamily, testing::ValuesIn(nestingFamilies),
                         [](const testing::TestParamInfo<NestingFamily> &info) { return info.param.name; });

// Once the budget is spent, no container opens and no table begins: each stays the text it was written.
TEST(MarkupBudget, SpentBudgetLeavesEveryContainerAsText) {
    struct Case {
        std::string_view markdown, html;
    };
    const Case cases[] = {
        {"> q\n", "<p>&gt; q</p>\n"},
        {"- a\n- b\n", "<p>- a\n- b</p>\n"},
        {"1. a\n", "<p>1. a</p>\n"},
        {"t\n: d\n", "<p>t\n: d</p>\n"},
        {"a|b\n-|-\nc|d\n", "<p>a|b\n-|-\nc|d</p>\n"},
    };
    // Quotes spend all of the budget but what is left below the cheapest container (11 bytes); the
    // filler sets the document's size, and with it the part left over.
    const std::string drain = repeat(repeat(">", 60) + "x\n\np\n\n", 8000);
    for (const Case &c : cases) {
        std::string filler;
        while ((10 * (drain.size() + filler.size() + 2 + c.markdown.size())) % 27 >= 11)
            filler += 'y';
        std::string out = guardedToHtml(drain + filler + "\n\n" + std::string(c.markdown));
        ASSERT_GE(out.size(), c.html.size());
        EXPECT_EQ(out.substr(out.size() - c.html.size()), c.html) << c.markdown;
    }
}

// Past 65,536 unclosed brackets in a paragraph, brackets are text, and the "]" that close them too:
// the brackets below them still pair as written.
TEST(Nesting, BracketsPastTheLimitAreTextAndStillPair) {
    const size_t past = 4000, limit = 1 << 16;
    EXPECT_EQ(guardedToHtml(repeat("[", limit + past) + "[a](/u)\n"),
              "<p>" + repeat("[", limit + past) + "[a](/u)</p>\n");
    EXPECT_EQ(guardedToHtml(repeat("[", limit - 1) + "[a](/u)\n"),
              "<p>" + repeat("[", limit - 1) + "<a href=\"/u\">a</a></p>\n");
    EXPECT_EQ(guardedToHtml(repeat("[", limit + past) + repeat("]", limit + past) + " [a](/u)\n"),
              "<p>" + repeat("[", limit + past) + repeat("]", limit + past) + " <a href=\"/u\">a</a></p>\n");
}

// While an opener waits for its closer, a paragraph keeps its records: past 65,536 delimiter runs or
// 65,536 tokens (more in a paragraph over 4 MB), what would add one is text.
TEST(Nesting, RecordsPastTheLimitWhileAnOpenerWaitsAreText) {
    const size_t limit = 1 << 16;
    std::string openers = repeat("*a ", limit - 1);
    EXPECT_EQ(guardedToHtml(openers + "b*\n"), "<p>" + repeat("*a ", limit - 2) + "<em>a b</em></p>\n");
    EXPECT_EQ(guardedToHtml(openers + "*a b*\n"), "<p>" + openers + "*a b*</p>\n");
    std::string spans = repeat("`c` ", limit - 1);
    std::string code = repeat("<code>c</code> ", limit - 1);
    EXPECT_EQ(guardedToHtml("*x " + spans + "`d`\n"), "<p>*x " + code + "<code>d</code></p>\n");
    EXPECT_EQ(guardedToHtml("*x " + spans + "`d` `e`\n"), "<p>*x " + code + "<code>d</code> `e`</p>\n");
}

TEST(Tables, ShortRowsUnderAWideHeaderDoNotMultiplyTheOutput) {
    std::string doc = "|";
    doc += repeat("a|", 10000) + "\n|" + repeat("-|", 10000) + "\n" + repeat("x\n", 1000);
    std::string out = guardedToHtml(doc);
    EXPECT_EQ(count(out, "<th>"), 10000u);
    EXPECT_LT(out.size(), 40 * doc.size());
}

struct Pathological {
    const char *name;
    std::function<std::string()> make;
};

std::string nestedLists() {
    std::string s;
    for (size_t i = 0; i < 300; ++i)
        s += std::string(2 * i, ' ') + "- x\n" + (i % 3 == 0 ? "\n\n" : "");
    return s;
}

const Pathological pathological[] = {
    {"open_brackets_and_parens", [] { return repeat("[", 50000) + repeat("(", 50000); }},
    {"unclosed_inline_links", [] { return repeat("[a](", 20000); }},
    {"nested_link_text", [] { return repeat("[a", 20000) + repeat("](b)", 20000); }},
    {"closed_brackets", [] { return repeat("[", 20000) + repeat("]", 20000); }},
    {"emphasis_alternation", [] { return repeat("*_", 50000); }},
    {"emphasis_openers", [] { return repeat("*a ", 30000) + repeat("b*", 100); }},
    {"emphasis_mixed_lengths", [] { return repeat("**a*", 20000); }},
    {"nested_quotes", [] { return repeat(">", 10000) + " x\n" + repeat("> ", 5000) + "y\n"; }},
    {"nested_lists", nestedLists},
    {"list_markers_on_one_line", [] { return repeat("- ", 20000) + "x\n"; }},
    {"backtick_runs",
     [] {
         std::string s;
         for (size_t i = 1; i < 400; ++i)
             s += std::string(i, '`') + " ";
         return s;
     }},
    {"unmatched_backticks", [] { return repeat("` `` ", 20000); }},
    {"backtick_runs_after_closed_spans",
     [] {
         // Closed spans of every length, then a shorter paragraph of unmatched runs of those lengths.
         std::string closed, open;
         for (size_t i = 1; i < 300; ++i) {
             closed += std::string(i, '`') + "x" + std::string(i, '`') + " ";
             open += std::string(i, '`') + " ";
         }
         return closed + "\n\n" + open;
     }},
    {"unclosed_tags", [] { return repeat("<a ", 30000); }},
    {"unclosed_attribute_values", [] { return repeat("<a x=\"", 20000) + repeat("<b y='", 20000); }},
    {"unclosed_comments_and_more", [] { return repeat("<!-- <![CDATA[ <? <!X ", 10000); }},
    {"unclosed_titles", [] { return repeat("[a](b \"", 10000) + repeat("[a](b (", 10000); }},
    {"many_references",
     [] {
         std::string defs, uses;
         for (size_t i = 0; i < 5000; ++i) {
             defs += "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + "\n";
             uses += "[r" + std::to_string(i) + "] [r" + std::to_string(i) + "][] ";
         }
         return defs + "\n" + uses;
     }},
    {"emphasis_in_deep_quotes", [] { return repeat(repeat(">", 60) + " *a **b _c " + "\n", 2000); }},
    {"blank_lines_in_deep_lists",
     [] {
         std::string s;
         for (size_t i = 0; i < 60; ++i)
             s += std::string(2 * i, ' ') + "- x\n";
         return s + repeat("\n", 50000) + "end\n";
     }},
    {"definition_after_definition", [] { return "T\n" + repeat(": d\n\n", 20000); }},
    {"fences_and_html_blocks", [] { return repeat("```\n<div>\n~~~\n", 10000); }},
    {"one_long_line", [] { return repeat("word *and* _more_ ", 60000); }},
    {"ampersands_and_entities", [] { return repeat("&&amp;&#", 30000); }},
    {"cr_only_lines", [] { return repeat("> a\r- b\r", 20000); }},
    {"nul_bytes", [] { return repeat(std::string_view("a\0*\0[", 5), 20000); }},
};

std::string pathologicalName(const testing::TestParamInfo<Pathological> &info) {
    return info.param.name;
}

class PathologicalInput : public testing::TestWithParam<Pathological> {};

TEST_P(PathologicalInput, ConvertsWithoutCrashing) {
    std::string doc = GetParam().make();
    std::string out = guardedToHtml(doc);
    EXPECT_FALSE(out.empty());
    EXPECT_LT(out.size(), 40 * doc.size() + 100);
}

INSTANTIATE_TEST_SUITE_P(Families, PathologicalInput, testing::ValuesIn(pathological), pathologicalName);

// One reference with a long target and title, used far more often than its budget allows: the first
// uses are links, every later one stays its own text, and the fragment stays near the document's size.
TEST(ReferenceExpansion, StopsAtTheBudgetAndKeepsTheRestAsText) {
    const std::string target = "/" + std::string(3999, 'u');
    const std::string title(4000, 't');
    const size_t uses = 40000;
    std::string doc = "[r]: " + target + " \"" + title + "\"\n\n" + repeat("[x][r] ", uses) + "\n";
    std::string out = guardedToHtml(doc);

    size_t budget = std::max<size_t>(1 << 20, 10 * doc.size());
    size_t links = budget / (target.size() + title.size());
    std::string link = "<a href=\"" + target + "\" title=\"" + title + "\">x</a> ";
    std::string expected = "<p>" + repeat(link, links) + repeat("[x][r] ", uses - links);
    expected.back() = '<'; // the paragraph's trailing space is gone
    expected += "/p>\n";
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    EXPECT_LE(out.size(), 20 * doc.size() + (2 << 20));
}

TEST(ReferenceExpansion, LeavesManyUsesOfLongAddressesInANoteWhole) {
    std::string doc;
    for (size_t i = 0; i < 20; ++i)
        doc += "[r" + std::to_string(i) + "]: https://example.com/" + std::string(300, 'a' + i % 26) + "\n";
    doc += "\n";
    for (size_t use = 0; use < 500; ++use)
        doc += "[see][r" + std::to_string(use % 20) + "] ";
    std::string out = guardedToHtml(doc);
    EXPECT_EQ(count(out, "<a href="), 500u);
    EXPECT_EQ(count(out, "[see]"), 0u);
}

TEST(ReferenceExpansion, CountsEscapedBytes) {
    // A target that percent-encodes to three times its size costs three times as much.
    std::string doc = "[r]: /" + std::string(2000, '^') + "\n\n" + repeat("[x][r] ", 1000) + "\n";
    std::string out = guardedToHtml(doc);
    size_t written = 1 + 3 * 2000;
    EXPECT_EQ(count(out, "<a href="), (1u << 20) / written);
}

} // namespace
