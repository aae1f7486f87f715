// Conversion of whole documents: the example files in markdown/ pair documents with the exact fragment
// each becomes; here, inputs built to be slow or deep, which must convert without a crash.
#include "markdown/markdown.hpp"
#include "markdown_examples.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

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

struct Case {
    const char *name;
    std::string_view input;
    std::string_view expected;
};

std::string caseName(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// Classic block structure: paragraphs, headings, quotes, lists, code, raw HTML.
const Case blocksCases[] = {
    {"paragraphs", "one\ntwo\n\nthree\n"sv,
     "<p>one\n"
     "two</p>\n"
     "<p>three</p>\n"sv},
    {"atx_levels", "# one\n###### six\n####### seven\n"sv,
     "<h1>one</h1>\n"
     "<h6>six</h6>\n"
     "<p>####### seven</p>\n"sv},
    {"atx_closing_hashes", "## title ##\n# hash# \n#\n"sv,
     "<h2>title</h2>\n"
     "<h1>hash#</h1>\n"
     "<h1></h1>\n"sv},
    {"setext", "Title\n=====\n\nSub\n---\n"sv,
     "<h1>Title</h1>\n"
     "<h2>Sub</h2>\n"sv},
    {"setext_takes_only_its_line", "two\nlines\n===\n"sv,
     "<p>two</p>\n"
     "<h1>lines</h1>\n"sv},
    {"rule_forms", "***\n- - -\n___\n"sv,
     "<hr />\n"
     "<hr />\n"
     "<hr />\n"sv},
    {"rule_interrupts_paragraph", "text\n***\nmore\n"sv,
     "<p>text</p>\n"
     "<hr />\n"
     "<p>more</p>\n"sv},
    {"block_quote", "> one\n> two\n>\n> three\n"sv,
     "<blockquote>\n"
     "<p>one\n"
     "two</p>\n"
     "<p>three</p>\n"
     "</blockquote>\n"sv},
    {"quote_lazy", "> quoted\nlazy line\n"sv,
     "<blockquote>\n"
     "<p>quoted\n"
     "lazy line</p>\n"
     "</blockquote>\n"sv},
    {"quote_nested", "> a\n> > b\n> c\n"sv,
     "<blockquote>\n"
     "<p>a</p>\n"
     "<blockquote>\n"
     "<p>b\n"
     "c</p>\n"
     "</blockquote>\n"
     "</blockquote>\n"sv},
    {"list_tight", "- a\n- b\n"sv,
     "<ul>\n"
     "<li>a</li>\n"
     "<li>b</li>\n"
     "</ul>\n"sv},
    {"list_loose", "- a\n\n- b\n"sv,
     "<ul>\n"
     "<li>\n"
     "<p>a</p>\n"
     "</li>\n"
     "<li>\n"
     "<p>b</p>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"list_loose_inner_blank", "- a\n\n  b\n- c\n"sv,
     "<ul>\n"
     "<li>\n"
     "<p>a</p>\n"
     "<p>b</p>\n"
     "</li>\n"
     "<li>\n"
     "<p>c</p>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"list_nested", "1. one\n   - x\n   - y\n2. two\n"sv,
     "<ol>\n"
     "<li>one\n"
     "<ul>\n"
     "<li>x</li>\n"
     "<li>y</li>\n"
     "</ul>\n"
     "</li>\n"
     "<li>two</li>\n"
     "</ol>\n"sv},
    {"list_start_ignored", "7. seven\n8. eight\n"sv,
     "<ol>\n"
     "<li>seven</li>\n"
     "<li>eight</li>\n"
     "</ol>\n"sv},
    {"list_paren_is_text", "1) a\n2) b\n"sv,
     "<p>1) a\n"
     "2) b</p>\n"sv},
    {"list_marker_change", "- a\n+ b\n"sv,
     "<ul>\n"
     "<li>a</li>\n"
     "<li>b</li>\n"
     "</ul>\n"sv},
    {"list_after_paragraph_line_is_text", "text\n2. no\n\ntext\n1. no\n"sv,
     "<p>text\n"
     "2. no</p>\n"
     "<p>text\n"
     "1. no</p>\n"sv},
    {"setext_single_dash", "text\n-\n"sv, "<h2>text</h2>\n"sv},
    {"list_empty_item_no_interrupt", "text\n*\n"sv,
     "<p>text\n"
     "*</p>\n"sv},
    {"indented_code", "    code <x>\n\n    more\n\n\n"sv,
     "<pre><code>code &lt;x&gt;\n"
     "\n"
     "more\n"
     "</code></pre>\n"sv},
    {"indented_code_not_in_paragraph", "text\n    not code\n"sv,
     "<p>text\n"
     "not code</p>\n"sv},
    {"fence_backticks", "```\na < b\n```\n"sv,
     "<pre><code>a &lt; b\n"
     "</code></pre>\n"sv},
    {"fence_tildes_lang", "~~~ python extra words\nprint(1)\n~~~\n"sv,
     "<pre><code class=\"language-python\">print(1)\n"
     "</code></pre>\n"sv},
    {"fence_closes_only_at_its_own_length", "````\n```\n`````\n````\n~~~~\n"sv,
     "<pre><code>```\n"
     "`````\n"
     "</code></pre>\n"
     "<pre><code></code></pre>\n"sv},
    {"fence_unclosed", "```go\nx\n"sv,
     "<pre><code class=\"language-go\">x\n"
     "</code></pre>\n"sv},
    {"fence_indented", "  ```\n  a\n b\nc\n  ```\n"sv,
     "<pre><code>a\n"
     "b\n"
     "c\n"
     "</code></pre>\n"sv},
    {"fence_backtick_info_with_backtick", "``` a`b\n"sv, "<p>``` a`b</p>\n"sv},
    {"html_block_div", "<div>\n*raw*\n</div>\n\n*md*\n"sv,
     "<div>\n"
     "*raw*\n"
     "</div>\n"
     "<p><em>md</em></p>\n"sv},
    {"html_block_comment", "<!-- a\n\nb -->\nafter\n"sv,
     "<!-- a\n"
     "\n"
     "b -->\n"
     "<p>after</p>\n"sv},
    {"html_block_pre", "<pre>\n\n*x*\n</pre>\n"sv,
     "<pre>\n"
     "\n"
     "*x*\n"
     "</pre>\n"sv},
    {"inline_tag_line_is_text", "text\n<span>\n"sv,
     "<p>text\n"
     "<span></p>\n"sv},
    {"html_unknown_tag_is_inline", "<my-tag>\n*x*\n\n*y*\n"sv,
     "<p><my-tag>\n"
     "<em>x</em></p>\n"
     "<p><em>y</em></p>\n"sv},
    {"reference_definition_only", "[a]: /url\n"sv, ""sv},
    {"reference_then_text", "[a]: /url\ntext [a]\n"sv, "<p>text <a href=\"/url\">a</a></p>\n"sv},
    {"hard_break_spaces", "a  \nb\n"sv,
     "<p>a<br />\n"
     "b</p>\n"sv},
    {"soft_break_trailing_space", "a \nb\n"sv,
     "<p>a\n"
     "b</p>\n"sv},
    {"empty", ""sv, ""sv},
    {"only_blank_lines", "\n\n  \n"sv, ""sv},
};

// Classic inline syntax: emphasis, code spans, escapes, entities, links, images, raw HTML.
const Case inlinesCases[] = {
    {"emphasis", "*a* _b_ **c** __d__\n"sv,
     "<p><em>a</em> <em>b</em> <strong>c</strong> <strong>d</strong></p>\n"sv},
    {"strong_emphasis_nested", "***a*** *a **b** c* **a *b* c**\n"sv,
     "<p><em><strong>a</strong></em> <em>a <strong>b</strong> c</em> <strong>a <em>b</em> c</strong></p>\n"sv},
    {"emphasis_needs_flanking", "a * b * c\n"sv, "<p>a * b * c</p>\n"sv},
    {"unmatched_delimiters", "*a **b\n"sv, "<p>*a **b</p>\n"sv},
    {"rule_of_three", "*a.**.b*\n"sv, "<p><em>a.**.b</em></p>\n"sv},
    {"code_span", "`a` ``b`c`` ` `` `\n"sv, "<p><code>a</code> <code>b`c</code> <code>``</code></p>\n"sv},
    {"code_span_strips_one_space", "`` `x` `` `  a  `\n"sv, "<p><code>`x`</code> <code> a </code></p>\n"sv},
    {"code_span_line_end", "`a\nb`\n"sv, "<p><code>a b</code></p>\n"sv},
    {"code_span_unmatched", "```a``\n"sv, "<p>```a``</p>\n"sv},
    {"code_span_beats_emphasis", "*a `*` b*\n"sv, "<p><em>a <code>*</code> b</em></p>\n"sv},
    {"escapes", "\\*a\\* \\[b\\] \\\\ \\a \\`\n"sv, "<p>*a* [b] \\ \\a `</p>\n"sv},
    {"entities_kept", "&copy; &#169; &#xA9; &amp; & &bogus; &#; &x\n"sv,
     "<p>&copy; &#169; &#xA9; &amp; &amp; &bogus; &amp;#; &amp;x</p>\n"sv},
    {"escape_specials", "a < b > c & d \" e\n"sv, "<p>a &lt; b &gt; c &amp; d &quot; e</p>\n"sv},
    {"inline_link", "[a](/u \"t\") [b](</a b>) [c](/u 't') [d](/u (t))\n"sv,
     "<p><a href=\"/u\" title=\"t\">a</a> <a href=\"/a%20b\">b</a> <a href=\"/u\" title=\"t\">c</a> <a href=\"/u\" title=\"t\">d</a></p>\n"sv},
    {"inline_link_empty_dest", "[a]()\n"sv, "<p><a href=\"\">a</a></p>\n"sv},
    {"inline_link_parens_in_dest", "[a](/u(x)) [b](/u\\))\n"sv,
     "<p><a href=\"/u(x)\">a</a> <a href=\"/u)\">b</a></p>\n"sv},
    {"link_dest_percent_encoding", "[a](</\303\244 b>) [c](/x?a=1&b=2) [d](/a b)\n"sv,
     "<p><a href=\"/%C3%A4%20b\">a</a> <a href=\"/x?a=1&amp;b=2\">c</a> [d](/a b)</p>\n"sv},
    {"link_dest_entity", "[a](/a&amp;b)\n"sv, "<p><a href=\"/a&amp;b\">a</a></p>\n"sv},
    {"link_with_emphasis", "[*a* b](/u)\n"sv, "<p><a href=\"/u\"><em>a</em> b</a></p>\n"sv},
    {"link_in_link_text_is_text", "[a [b](/in) c](/out)\n"sv, "<p><a href=\"/out\">a [b](/in) c</a></p>\n"sv},
    {"image", "![alt](/i.png)\n"sv, "<p><img src=\"/i.png\" alt=\"alt\" /></p>\n"sv},
    {"image_title_and_markup_in_alt", "![*a* `b` [c](/x)](/i.png \"T\")\n"sv,
     "<p><img src=\"/i.png\" alt=\"a b c\" title=\"T\" /></p>\n"sv},
    {"image_in_link", "[![a](/i.png)](/u)\n"sv,
     "<p><a href=\"/u\"><img src=\"/i.png\" alt=\"a\" /></a></p>\n"sv},
    {"nested_images_close_inside_out", "![a ![b ![c](/3)](/2)](/1) [d](/4)\n"sv,
     "<p><img src=\"/1\" alt=\"a b c\" /> <a href=\"/4\">d</a></p>\n"sv},
    {"unclosed_brackets_around_a_link", "[[x [a](/u) ![y\n"sv, "<p>[[x <a href=\"/u\">a</a> ![y</p>\n"sv},
    {"emphasis_around_links", "*[a](/u)* **b [c](/v)** _[e](/w)_\n"sv,
     "<p><em><a href=\"/u\">a</a></em> <strong>b <a href=\"/v\">c</a></strong> <em><a href=\"/w\">e</a></em></p>\n"sv},
    {"reference_links",
     "[full][r] [collapsed][] [shortcut], [R]\n\n[r]: /r \"T\"\n[collapsed]: /c\n[shortcut]: /s\n"sv,
     "<p><a href=\"/r\" title=\"T\">full</a> <a href=\"/c\">collapsed</a> <a href=\"/s\">shortcut</a>, <a href=\"/r\" title=\"T\">R</a></p>\n"sv},
    {"reference_case_and_space", "[A  b]\n\n[a\nB]: /u\n"sv, "<p><a href=\"/u\">A  b</a></p>\n"sv},
    {"reference_first_wins", "[a]\n\n[a]: /one\n[a]: /two\n"sv, "<p><a href=\"/one\">a</a></p>\n"sv},
    {"reference_undefined", "[a][nope] [b]\n\n[a]: /u\n"sv, "<p>[a][nope] [b]</p>\n"sv},
    {"reference_title_next_line", "[a]\n\n[a]: /u\n  \"title\"\n"sv,
     "<p><a href=\"/u\" title=\"title\">a</a></p>\n"sv},
    {"bracket_without_link", "[a] (b) [c]\n"sv, "<p>[a] (b) [c]</p>\n"sv},
    {"autolink_angle", "<http://a.b/c?d=1&e=2> <MAILTO:x@y.z> <x@y.z>\n"sv,
     "<p><a href=\"http://a.b/c?d=1&amp;e=2\">http://a.b/c?d=1&amp;e=2</a> <a href=\"MAILTO:x@y.z\">MAILTO:x@y.z</a> <a href=\"mailto:x@y.z\">x@y.z</a></p>\n"sv},
    {"autolink_angle_not", "<http://a b> <a@b>\n"sv,
     "<p>&lt;<a href=\"http://a\">http://a</a> b&gt; <a href=\"mailto:a@b\">a@b</a></p>\n"sv},
    {"inline_html", "a <span class=\"x\">b</span> <!-- c --> <?d?> <br/>\n"sv,
     "<p>a <span class=\"x\">b</span> <!-- c --> <?d?> <br/></p>\n"sv},
    {"inline_html_not", "a <3 b < c\n"sv, "<p>a &lt;3 b &lt; c</p>\n"sv},
    {"hard_break_backslash", "a\\\nb\n"sv,
     "<p>a<br />\n"
     "b</p>\n"sv},
    {"backslash_at_paragraph_end", "a\\\n"sv, "<p>a\\</p>\n"sv},
};

// The input extensions, each with its boundary cases.
const Case extensionsCases[] = {
    {"no_intra_word_underscore", "snake_case_name and __init__ file\n"sv,
     "<p>snake_case_name and <strong>init</strong> file</p>\n"sv},
    {"no_intra_word_asterisk", "foo*bar*baz and 2*3*4\n"sv, "<p>foo*bar*baz and 2*3*4</p>\n"sv},
    {"emphasis_around_word", "_word_ *word*, (*p*) \"*q*\"\n"sv,
     "<p><em>word</em> <em>word</em>, (<em>p</em>) &ldquo;<em>q</em>&rdquo;</p>\n"sv},
    {"closes_before_punctuation", "*a*. _b_!\n"sv, "<p><em>a</em>. <em>b</em>!</p>\n"sv},
    {"table", "| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n"sv,
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th align=\"left\">a</th>\n"
     "<th align=\"center\">b</th>\n"
     "<th align=\"right\">c</th>\n"
     "</tr>\n"
     "</thead>\n"
     "<tbody>\n"
     "<tr>\n"
     "<td align=\"left\">1</td>\n"
     "<td align=\"center\">2</td>\n"
     "<td align=\"right\">3</td>\n"
     "</tr>\n"
     "</tbody>\n"
     "</table>\n"sv},
    {"table_without_outer_pipes", "a | b\n--|--\n1 | 2\n"sv,
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th>a</th>\n"
     "<th>b</th>\n"
     "</tr>\n"
     "</thead>\n"
     "<tbody>\n"
     "<tr>\n"
     "<td>1</td>\n"
     "<td>2</td>\n"
     "</tr>\n"
     "</tbody>\n"
     "</table>\n"sv},
    {"table_short_and_long_rows", "| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |\n"sv,
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th>a</th>\n"
     "<th>b</th>\n"
     "</tr>\n"
     "</thead>\n"
     "<tbody>\n"
     "<tr>\n"
     "<td>1</td>\n"
     "<td></td>\n"
     "</tr>\n"
     "<tr>\n"
     "<td>1</td>\n"
     "<td>2</td>\n"
     "</tr>\n"
     "</tbody>\n"
     "</table>\n"sv},
    {"table_escaped_pipe_and_inline", "| a |\n|---|\n| `x\\|y` *z* |\n"sv,
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th>a</th>\n"
     "</tr>\n"
     "</thead>\n"
     "<tbody>\n"
     "<tr>\n"
     "<td><code>x|y</code> <em>z</em></td>\n"
     "</tr>\n"
     "</tbody>\n"
     "</table>\n"sv},
    {"table_needs_matching_header", "| a | b |\n|---|\n"sv,
     "<p>| a | b |\n"
     "|&mdash;|</p>\n"sv},
    {"table_after_paragraph", "text\n| a |\n|---|\n| 1 |\n"sv,
     "<p>text</p>\n"
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th>a</th>\n"
     "</tr>\n"
     "</thead>\n"
     "<tbody>\n"
     "<tr>\n"
     "<td>1</td>\n"
     "</tr>\n"
     "</tbody>\n"
     "</table>\n"sv},
    {"table_ends_at_blank_line", "| a |\n|---|\n| 1 |\n\nafter\n"sv,
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th>a</th>\n"
     "</tr>\n"
     "</thead>\n"
     "<tbody>\n"
     "<tr>\n"
     "<td>1</td>\n"
     "</tr>\n"
     "</tbody>\n"
     "</table>\n"
     "<p>after</p>\n"sv},
    {"table_ends_at_block", "| a |\n|---|\n| 1 |\n> q\n"sv,
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th>a</th>\n"
     "</tr>\n"
     "</thead>\n"
     "<tbody>\n"
     "<tr>\n"
     "<td>1</td>\n"
     "</tr>\n"
     "</tbody>\n"
     "</table>\n"
     "<blockquote>\n"
     "<p>q</p>\n"
     "</blockquote>\n"sv},
    {"table_header_only", "| a |\n| - |\n"sv,
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th>a</th>\n"
     "</tr>\n"
     "</thead>\n"
     "</table>\n"sv},
    {"fence_language_class", "```rust\nfn main() {}\n```\n"sv,
     "<pre><code class=\"language-rust\">fn main() {}\n"
     "</code></pre>\n"sv},
    {"fence_language_escaped", "```c++&\"<\n```\n"sv,
     "<pre><code class=\"language-c++&amp;&quot;&lt;\"></code></pre>\n"sv},
    {"autolink_schemes", "http://a.b https://a.b/c ftp://f.org file:///tmp/x mailto:me@x.org\n"sv,
     "<p><a href=\"http://a.b\">http://a.b</a> <a href=\"https://a.b/c\">https://a.b/c</a> <a href=\"ftp://f.org\">ftp://f.org</a> <a href=\"file:///tmp/x\">file:///tmp/x</a> <a href=\"mailto:me@x.org\">mailto:me@x.org</a></p>\n"sv},
    {"autolink_any_case", "HTTPS://A.B Ftp://c.d MailTo:e@f.g\n"sv,
     "<p><a href=\"HTTPS://A.B\">HTTPS://A.B</a> <a href=\"Ftp://c.d\">Ftp://c.d</a> <a href=\"MailTo:e@f.g\">MailTo:e@f.g</a></p>\n"sv},
    {"autolink_trailing_punctuation", "see http://a.b/c. or (http://a.b/(x)) or http://a.b/?q=1, ok\n"sv,
     "<p>see <a href=\"http://a.b/c\">http://a.b/c</a>. or (<a href=\"http://a.b/(x)\">http://a.b/(x)</a>) or <a href=\"http://a.b/?q=1\">http://a.b/?q=1</a>, ok</p>\n"sv},
    {"autolink_needs_boundary", "xhttp://a.b http:/a.b http:// www.a.b\n"sv,
     "<p>xhttp://a.b http:/a.b http:// www.a.b</p>\n"sv},
    {"autolink_keeps_underscores", "http://a.b/snake_case_name and http://a.b/x_\n"sv,
     "<p><a href=\"http://a.b/snake_case_name\">http://a.b/snake_case_name</a> and <a href=\"http://a.b/x\">http://a.b/x</a>_</p>\n"sv},
    {"autolink_not_inside_link", "[http://a.b](http://c.d) [see http://e.f](/g)\n"sv,
     "<p><a href=\"http://c.d\">http://a.b</a> <a href=\"/g\">see http://e.f</a></p>\n"sv},
    {"autolink_in_emphasis", "*http://a.b*\n"sv, "<p><em><a href=\"http://a.b\">http://a.b</a></em></p>\n"sv},
    {"autolink_in_brackets", "[see http://a.b] (http://c.d/x)\n"sv,
     "<p>[see <a href=\"http://a.b\">http://a.b</a>] (<a href=\"http://c.d/x\">http://c.d/x</a>)</p>\n"sv},
    {"autolink_entity_escaped", "http://a.b/?x=1&y=2\n"sv,
     "<p><a href=\"http://a.b/?x=1&amp;y=2\">http://a.b/?x=1&amp;y=2</a></p>\n"sv},
    {"strikethrough", "~~gone~~ a~~b~~c\n"sv, "<p><del>gone</del> a<del>b</del>c</p>\n"sv},
    {"strikethrough_needs_two", "~one~ ~~~three~~~\n"sv, "<p>~one~ ~~~three~~~</p>\n"sv},
    {"strikethrough_with_emphasis", "~~*a*~~ *~~b~~*\n"sv,
     "<p><del><em>a</em></del> <em><del>b</del></em></p>\n"sv},
    {"space_headings", "#NoSpace\n##Also\n# Yes\n"sv,
     "<p>#NoSpace\n"
     "##Also</p>\n"
     "<h1>Yes</h1>\n"sv},
    {"heading_id", "## Title {#my-id}\n"sv, "<h2 id=\"my-id\">Title</h2>\n"sv},
    {"heading_id_repeats", "# A {#x}\n## B {#x}\n### C {#x}\n# D {#y}\n"sv,
     "<h1 id=\"x\">A</h1>\n"
     "<h2 id=\"x-1\">B</h2>\n"
     "<h3 id=\"x-2\">C</h3>\n"
     "<h1 id=\"y\">D</h1>\n"sv},
    // Repeats are numbered in document order, whatever blocks hold the headings.
    {"heading_id_repeats_in_containers",
     "> # A {#x}\n\n- # B {#x}\n  > ## C {#x}\n\n# D {#x}\n> # E {#y}\n\n# F {#y}\n"sv,
     "<blockquote>\n<h1 id=\"x\">A</h1>\n</blockquote>\n"
     "<ul>\n<li>\n<h1 id=\"x-1\">B</h1>\n<blockquote>\n<h2 id=\"x-2\">C</h2>\n</blockquote>\n</li>\n</ul>\n"
     "<h1 id=\"x-3\">D</h1>\n"
     "<blockquote>\n<h1 id=\"y\">E</h1>\n</blockquote>\n"
     "<h1 id=\"y-1\">F</h1>\n"sv},
    {"heading_id_with_closing_hashes", "## T ## {#a}\n## U {#b} ##\n"sv,
     "<h2 id=\"a\">T</h2>\n"
     "<h2 id=\"b\">U</h2>\n"sv},
    {"heading_id_not_on_setext", "Title {#x}\n===\n"sv, "<h1>Title {#x}</h1>\n"sv},
    {"heading_id_invalid_kept", "# A {#}\n# B {#a b}\n# C {x}\n"sv,
     "<h1>A {#}</h1>\n"
     "<h1>B {#a b}</h1>\n"
     "<h1>C {x}</h1>\n"sv},
    {"heading_id_only", "# {#solo}\n"sv, "<h1 id=\"solo\"></h1>\n"sv},
    {"heading_id_escaped", "# T {#a\"b}\n"sv, "<h1 id=\"a&quot;b\">T</h1>\n"sv},
    {"backslash_line_break", "one\\\ntwo\n"sv,
     "<p>one<br />\n"
     "two</p>\n"sv},
    {"definition_list", "Term\n: Definition\n"sv,
     "<dl>\n"
     "<dt>Term</dt>\n"
     "<dd>Definition</dd>\n"
     "</dl>\n"sv},
    {"definition_list_tab", "Term\n:\tDefinition\n"sv,
     "<dl>\n"
     "<dt>Term</dt>\n"
     "<dd>Definition</dd>\n"
     "</dl>\n"sv},
    {"definition_list_many", "A\nB\n: one\n: two\nC\n: three\n"sv,
     "<dl>\n"
     "<dt>A</dt>\n"
     "<dt>B</dt>\n"
     "<dd>one</dd>\n"
     "<dd>two</dd>\n"
     "<dt>C</dt>\n"
     "<dd>three</dd>\n"
     "</dl>\n"sv},
    {"definition_list_loose", "A\n\n: one\n\n: two\n"sv,
     "<dl>\n"
     "<dt>A</dt>\n"
     "<dd>\n"
     "<p>one</p>\n"
     "</dd>\n"
     "<dd>\n"
     "<p>two</p>\n"
     "</dd>\n"
     "</dl>\n"sv},
    {"definition_list_continuation", "A\n: one\n  more\n\n  second\n"sv,
     "<dl>\n"
     "<dt>A</dt>\n"
     "<dd>\n"
     "<p>one\n"
     "more</p>\n"
     "<p>second</p>\n"
     "</dd>\n"
     "</dl>\n"sv},
    {"definition_needs_space", "A\n:no\n"sv,
     "<p>A\n"
     ":no</p>\n"sv},
    {"definition_needs_term", ": alone\n"sv, "<p>: alone</p>\n"sv},
    {"definition_inline_markup", "*Term*\n: `code` and **bold**\n"sv,
     "<dl>\n"
     "<dt><em>Term</em></dt>\n"
     "<dd><code>code</code> and <strong>bold</strong></dd>\n"
     "</dl>\n"sv},
};

// The output options: XHTML empty elements, smart punctuation, fractions and dashes.
const Case outputCases[] = {
    {"xhtml_break", "a  \nb\\\nc\n"sv,
     "<p>a<br />\n"
     "b<br />\n"
     "c</p>\n"sv},
    {"xhtml_rule", "---\n"sv, "<hr />\n"sv},
    {"xhtml_image", "![a](b)\n"sv, "<p><img src=\"b\" alt=\"a\" /></p>\n"sv},
    {"smart_double_quotes", "\"a\" (\"b\") \"c.\"\n"sv,
     "<p>&ldquo;a&rdquo; (&ldquo;b&rdquo;) &ldquo;c.&rdquo;</p>\n"sv},
    {"smart_single_quotes", "'a' don't it's the '90s rock'n'roll\n"sv,
     "<p>&lsquo;a&rsquo; don&rsquo;t it&rsquo;s the &rsquo;90s rock&rsquo;n&rsquo;roll</p>\n"sv},
    {"smart_quotes_around_markup", "\"*a*\" '`b`'\n"sv,
     "<p>&ldquo;<em>a</em>&rdquo; &lsquo;<code>b</code>&rsquo;</p>\n"sv},
    {"smart_lone_quote", "a \" b ' c\n"sv, "<p>a &quot; b ' c</p>\n"sv},
    {"smart_ellipsis", "a... b. . . c....\n"sv, "<p>a&hellip; b&hellip; c&hellip;.</p>\n"sv},
    {"smart_symbols", "(c) (C) (r) (R) (tm) (TM) (Tm) (x)\n"sv,
     "<p>&copy; &copy; &reg; &reg; &trade; &trade; &trade; (x)</p>\n"sv},
    {"smart_dashes", "a--b a---b a - b ----\n"sv, "<p>a&ndash;b a&mdash;b a - b &mdash;-</p>\n"sv},
    {"smart_in_a_long_run",
     "a plain run (x) of text -- 1/2 and (c) and . . . then (see p. 3-4) and 2026 \"q\"\n"sv,
     "<p>a plain run (x) of text &ndash; <sup>1</sup>&frasl;<sub>2</sub> and &copy; and &hellip; then (see p. 3-4) and 2026 &ldquo;q&rdquo;</p>\n"sv},
    {"smart_fractions", "1/2 3/16 12/34 1/2, (1/4)\n"sv,
     "<p><sup>1</sup>&frasl;<sub>2</sub> <sup>3</sup>&frasl;<sub>16</sub> <sup>12</sup>&frasl;<sub>34</sub> <sup>1</sup>&frasl;<sub>2</sub>, (<sup>1</sup>&frasl;<sub>4</sub>)</p>\n"sv},
    {"smart_fraction_boundaries", "1/23/2005 0/5 a1/2 1/2a 1/ /2 2/3/4\n"sv,
     "<p>1/23/2005 0/5 a1/2 1/2a 1/ /2 2/3/4</p>\n"sv},
    {"smart_fraction_slash_char", "1\342\201\2042\n"sv, "<p><sup>1</sup>&frasl;<sub>2</sub></p>\n"sv},
    {"smart_not_in_code", "`\"a\" -- ...` \n\n    \"b\" -- (c)\n"sv,
     "<p><code>&quot;a&quot; -- ...</code></p>\n"
     "<pre><code>&quot;b&quot; -- (c)\n"
     "</code></pre>\n"sv},
    {"smart_not_in_html", "<a title=\"x -- y\">\"q\"</a>\n"sv,
     "<p><a title=\"x -- y\">&ldquo;q&rdquo;</a></p>\n"sv},
    {"smart_not_in_urls", "[a](/x--y...) <http://a.b/--> http://c.d/--(c)\n"sv,
     "<p><a href=\"/x--y...\">a</a> <a href=\"http://a.b/--\">http://a.b/--</a> <a href=\"http://c.d/--(c)\">http://c.d/--(c)</a></p>\n"sv},
    {"smart_not_in_attributes", "![\"alt\" -- x](/i \"t -- 'u'\")\n"sv,
     "<p><img src=\"/i\" alt=\"&quot;alt&quot; -- x\" title=\"t -- 'u'\" /></p>\n"sv},
    {"smart_escaped_quote", "\\\"a\\\" \\-\\- \\.\\.\\.\n"sv, "<p>&quot;a&quot; -- ...</p>\n"sv},
    {"smart_in_headings_and_cells", "# \"H\" --\n\n| \"c\" |\n|---|\n| 1/2 |\n"sv,
     "<h1>&ldquo;H&rdquo; &ndash;</h1>\n"
     "<table>\n"
     "<thead>\n"
     "<tr>\n"
     "<th>&ldquo;c&rdquo;</th>\n"
     "</tr>\n"
     "</thead>\n"
     "<tbody>\n"
     "<tr>\n"
     "<td><sup>1</sup>&frasl;<sub>2</sub></td>\n"
     "</tr>\n"
     "</tbody>\n"
     "</table>\n"sv},
    {"escaping_everywhere", "a&b <x <y\n\n```\n<&\">\n```\n"sv,
     "<p>a&amp;b &lt;x &lt;y</p>\n"
     "<pre><code>&lt;&amp;&quot;&gt;\n"
     "</code></pre>\n"sv},
};

class Conversion : public testing::TestWithParam<Case> {};

TEST_P(Conversion, GivesTheExpectedFragment) {
    EXPECT_EQ(markdown::toHtml(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Conversion, testing::ValuesIn(blocksCases), caseName);
INSTANTIATE_TEST_SUITE_P(Inlines, Conversion, testing::ValuesIn(inlinesCases), caseName);
INSTANTIATE_TEST_SUITE_P(Extensions, Conversion, testing::ValuesIn(extensionsCases), caseName);
INSTANTIATE_TEST_SUITE_P(Output, Conversion, testing::ValuesIn(outputCases), caseName);

TEST(ToHtml, AppendsToTheCallersBuffer) {
    std::string out = "kept";
    markdown::toHtml("*a*", out);
    EXPECT_EQ(out, "kept<p><em>a</em></p>\n");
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

// 64 open blocks at most: the document and 63 quotes; a list level takes two (the list and its item), and
// the paragraph of the item above is still open when the next level's marker comes, so 31 levels.
TEST(Nesting, DeepQuotesAreCappedAndKeepTheirText) {
    std::string out = markdown::toHtml(repeat(">", 10000) + " deep\n");
    EXPECT_EQ(count(out, "<blockquote>"), 63u);
    EXPECT_EQ(count(out, "</blockquote>"), 63u);
    EXPECT_NE(out.find("<p>" + repeat("&gt;", 10000 - 63) + " deep</p>"), std::string::npos);
}

TEST(Nesting, DeepListsAreCappedAndKeepTheirText) {
    std::string doc;
    for (size_t i = 0; i < 500; ++i)
        doc += std::string(i, '\t') + "- item\n";
    std::string out = markdown::toHtml(doc);
    EXPECT_EQ(count(out, "<ul>"), 31u);
    EXPECT_EQ(count(out, "</ul>"), 31u);
    EXPECT_EQ(count(out, "<li>"), 31u);
    EXPECT_EQ(count(out, "item"), 500u);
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
    std::string out = markdown::toHtml(doc);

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
        std::string out = markdown::toHtml(drain + filler + "\n\n" + std::string(c.markdown));
        ASSERT_GE(out.size(), c.html.size());
        EXPECT_EQ(out.substr(out.size() - c.html.size()), c.html) << c.markdown;
    }
}

// Past 65,536 unclosed brackets in a paragraph, brackets are text, and the "]" that close them too:
// the brackets below them still pair as written.
TEST(Nesting, BracketsPastTheLimitAreTextAndStillPair) {
    const size_t past = 4000, limit = 1 << 16;
    EXPECT_EQ(markdown::toHtml(repeat("[", limit + past) + "[a](/u)\n"),
              "<p>" + repeat("[", limit + past) + "[a](/u)</p>\n");
    EXPECT_EQ(markdown::toHtml(repeat("[", limit - 1) + "[a](/u)\n"),
              "<p>" + repeat("[", limit - 1) + "<a href=\"/u\">a</a></p>\n");
    EXPECT_EQ(markdown::toHtml(repeat("[", limit + past) + repeat("]", limit + past) + " [a](/u)\n"),
              "<p>" + repeat("[", limit + past) + repeat("]", limit + past) + " <a href=\"/u\">a</a></p>\n");
}

TEST(Tables, ShortRowsUnderAWideHeaderDoNotMultiplyTheOutput) {
    std::string doc = "|";
    doc += repeat("a|", 10000) + "\n|" + repeat("-|", 10000) + "\n" + repeat("x\n", 1000);
    std::string out = markdown::toHtml(doc);
    EXPECT_EQ(count(out, "<th>"), 10000u);
    EXPECT_LT(out.size(), 40 * doc.size());
}

// After a paragraph line a list marker is text, except inside a list item; the blocks that do end a
// paragraph; bullets that change; numbers that are ignored.
const Case listStartCases[] = {
    {"bullet_after_paragraph_line", "Here's one with a bullet.\n* criminey.\n"sv,
     "<p>Here&rsquo;s one with a bullet.\n"
     "* criminey.</p>\n"sv},
    {"number_after_paragraph_line", "In 1984.\n1. Orwell\n"sv,
     "<p>In 1984.\n"
     "1. Orwell</p>\n"sv},
    {"list_after_blank_line", "text\n\n- a\n"sv,
     "<p>text</p>\n"
     "<ul>\n"
     "<li>a</li>\n"
     "</ul>\n"sv},
    {"marker_after_quoted_paragraph_line", "> text\n> - a\n"sv,
     "<blockquote>\n"
     "<p>text\n"
     "- a</p>\n"
     "</blockquote>\n"sv},
    {"nested_right_after_item_text", "- a\n  - b\n"sv,
     "<ul>\n"
     "<li>a\n"
     "<ul>\n"
     "<li>b</li>\n"
     "</ul>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"nested_numbers_after_item_text", "- a\n    3. b\n"sv,
     "<ul>\n"
     "<li>a\n"
     "<ol>\n"
     "<li>b</li>\n"
     "</ol>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"nested_after_second_item_line", "- a\n  more\n  - b\n"sv,
     "<ul>\n"
     "<li>a\n"
     "more\n"
     "<ul>\n"
     "<li>b</li>\n"
     "</ul>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"bare_marker_at_the_markers_indent_is_text", " * a\n *\n * b\n"sv,
     "<ul>\n"
     "<li>a\n"
     "*</li>\n"
     "<li>b</li>\n"
     "</ul>\n"sv},
    {"atx_heading_ends_paragraph", "p\n# h\n"sv,
     "<p>p</p>\n"
     "<h1>h</h1>\n"sv},
    {"rule_ends_paragraph", "p\n* * *\n"sv,
     "<p>p</p>\n"
     "<hr />\n"sv},
    {"fence_ends_paragraph", "p\n```\nc\n```\n"sv,
     "<p>p</p>\n"
     "<pre><code>c\n"
     "</code></pre>\n"sv},
    {"quote_ends_paragraph", "p\n> q\n"sv,
     "<p>p</p>\n"
     "<blockquote>\n"
     "<p>q</p>\n"
     "</blockquote>\n"sv},
    {"bullets_interchange", "* a\n+ b\n- c\n"sv,
     "<ul>\n"
     "<li>a</li>\n"
     "<li>b</li>\n"
     "<li>c</li>\n"
     "</ul>\n"sv},
    {"numbers_then_bullet", "1. a\n- b\n"sv,
     "<ol>\n"
     "<li>a</li>\n"
     "</ol>\n"
     "<ul>\n"
     "<li>b</li>\n"
     "</ul>\n"sv},
    {"first_number_ignored", "3. a\n9. b\n"sv,
     "<ol>\n"
     "<li>a</li>\n"
     "<li>b</li>\n"
     "</ol>\n"sv},
    {"paren_after_a_numbered_item_is_text", "1. a\n1) b\n"sv,
     "<ol>\n"
     "<li>a\n"
     "1) b</li>\n"
     "</ol>\n"sv},
};

// An item's content is one level (four columns or a tab) in, whatever the marker's width.
const Case listIndentCases[] = {
    {"code_two_levels_in", "- a\n\n        code\n"sv,
     "<ul>\n"
     "<li>\n"
     "<p>a</p>\n"
     "<pre><code>code\n"
     "</code></pre>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"code_under_a_wide_marker", "10. a\n\n        code\n"sv,
     "<ol>\n"
     "<li>\n"
     "<p>a</p>\n"
     "<pre><code>code\n"
     "</code></pre>\n"
     "</li>\n"
     "</ol>\n"sv},
    {"six_spaces_is_text", "- a\n\n      text\n"sv,
     "<ul>\n"
     "<li>\n"
     "<p>a</p>\n"
     "<p>text</p>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"two_tabs", "-\ta\n\n\t\ttabbed\n"sv,
     "<ul>\n"
     "<li>\n"
     "<p>a</p>\n"
     "<pre><code>tabbed\n"
     "</code></pre>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"tab_then_four_spaces", "- a\n\n\t    code\n"sv,
     "<ul>\n"
     "<li>\n"
     "<p>a</p>\n"
     "<pre><code>code\n"
     "</code></pre>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"spaces_after_the_marker_all_taken", "*       code\n        more\n"sv,
     "<ul>\n"
     "<li>code\n"
     "more</li>\n"
     "</ul>\n"sv},
    {"text_after_three_spaces", "-   a\n    b\n"sv,
     "<ul>\n"
     "<li>a\n"
     "b</li>\n"
     "</ul>\n"sv},
    {"less_than_a_level_after_blank", "- a\n\n  b\n"sv,
     "<ul>\n"
     "<li>\n"
     "<p>a</p>\n"
     "<p>b</p>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"unindented_after_blank_ends_list", "- a\n\nb\n"sv,
     "<ul>\n"
     "<li>a</li>\n"
     "</ul>\n"
     "<p>b</p>\n"sv},
    // Four spaces are one level whatever came before: "c" is in "a" as "b" is.
    {"markers_two_spaces_apart", "- a\n  - b\n    - c\n"sv,
     "<ul>\n"
     "<li>a\n"
     "<ul>\n"
     "<li>b</li>\n"
     "<li>c</li>\n"
     "</ul>\n"
     "</li>\n"
     "</ul>\n"sv},
    {"markers_a_level_apart", "- a\n    - b\n\t\t- c\n"sv,
     "<ul>\n"
     "<li>a\n"
     "<ul>\n"
     "<li>b\n"
     "<ul>\n"
     "<li>c</li>\n"
     "</ul>\n"
     "</li>\n"
     "</ul>\n"
     "</li>\n"
     "</ul>\n"sv},
};

// Raw HTML blocks: block-level elements run to the line that ends in their end tag, blank lines included.
const Case htmlBlockCases[] = {
    {"blank_lines_inside", "<div>\n*a*\n\n*b*\n</div>\n"sv,
     "<div>\n"
     "*a*\n"
     "\n"
     "*b*\n"
     "</div>\n"sv},
    {"end_tag_after_text", "<div>\n*a*\n\n*b* end</div>\n*c*\n"sv,
     "<div>\n"
     "*a*\n"
     "\n"
     "*b* end</div>\n"
     "<p><em>c</em></p>\n"sv},
    {"one_line", "<div>*a*</div>\n*b*\n"sv,
     "<div>*a*</div>\n"
     "<p><em>b</em></p>\n"sv},
    {"text_after_the_end_tag", "<div>\n*a*\n</div> *b*\n"sv,
     "<p><div>\n"
     "<em>a</em>\n"
     "</div> <em>b</em></p>\n"sv},
    {"indented_inner_end_tags", "<div>\n\t<div>\n\t*a*\n\t</div>\n\n*b*\n</div>\n"sv,
     "<div>\n"
     "\t<div>\n"
     "\t*a*\n"
     "\t</div>\n"
     "\n"
     "*b*\n"
     "</div>\n"sv},
    {"nested_without_indentation", "<div>\n<div>\n*a*\n</div>\n</div>\n*b*\n"sv,
     "<div>\n"
     "<div>\n"
     "*a*\n"
     "</div>\n"
     "</div>\n"
     "<p><em>b</em></p>\n"sv},
    {"no_end_tag", "<div>\n*a*\n"sv,
     "<p><div>\n"
     "<em>a</em></p>\n"sv},
    {"end_tag_in_other_case", "<DIV>\n*a*\n</Div>\n*b*\n"sv,
     "<DIV>\n"
     "*a*\n"
     "</Div>\n"
     "<p><em>b</em></p>\n"sv},
    {"ins_end_tag_begins_its_line", "<ins>\n*a*\n</ins>\n*b*\n"sv,
     "<ins>\n"
     "*a*\n"
     "</ins>\n"
     "<p><em>b</em></p>\n"sv},
    {"ins_end_tag_after_text", "<ins>\n*a* </ins>\n"sv,
     "<p><ins>\n"
     "<em>a</em> </ins></p>\n"sv},
    {"del_on_one_line", "<del>*a*</del>\n"sv, "<p><del><em>a</em></del></p>\n"sv},
    {"after_a_paragraph_line", "text\n<div>\n*a*\n</div>\n"sv,
     "<p>text</p>\n"
     "<div>\n"
     "*a*\n"
     "</div>\n"sv},
    {"rule_tag_over_two_lines", "<hr class=\"a\"\n    id=\"b\">\n*c*\n"sv,
     "<hr class=\"a\"\n"
     "    id=\"b\">\n"
     "<p><em>c</em></p>\n"sv},
    {"inline_element_is_text", "<span>\n*a*\n</span>\n"sv,
     "<p><span>\n"
     "<em>a</em>\n"
     "</span></p>\n"sv},
    {"comment_with_blank_line", "<!-- a\n\n*b* -->\n*c*\n"sv,
     "<!-- a\n"
     "\n"
     "*b* -->\n"
     "<p><em>c</em></p>\n"sv},
    {"in_a_quote", "> <div>\n> *a*\n>\n> </div>\n> *b*\n"sv,
     "<blockquote>\n"
     "<div>\n"
     "*a*\n"
     "\n"
     "</div>\n"
     "<p><em>b</em></p>\n"
     "</blockquote>\n"sv},
};

// Underlines, reference definitions right after a paragraph line, and text that must never vanish.
const Case paragraphEndCases[] = {
    {"underline_takes_its_line", "Paragraph\nHeader\n======\n"sv,
     "<p>Paragraph</p>\n"
     "<h1>Header</h1>\n"sv},
    {"dashes_take_their_line", "a\nb\nc\n---\n"sv,
     "<p>a\n"
     "b</p>\n"
     "<h2>c</h2>\n"sv},
    {"underline_after_a_definition", "[a]: /u\nTitle\n===\n[a]\n"sv,
     "<h1>Title</h1>\n"
     "<p><a href=\"/u\">a</a></p>\n"sv},
    {"definition_after_paragraph_line", "See [the docs][1].\n[1]: http://x.org/\n"sv,
     "<p>See <a href=\"http://x.org/\">the docs</a>.</p>\n"sv},
    {"titled_definition_then_text", "See [x].\n[x]: /u \"T\"\nmore\n"sv,
     "<p>See <a href=\"/u\" title=\"T\">x</a>.</p>\n"
     "<p>more</p>\n"sv},
    {"definition_after_quoted_line", "> See [x].\n> [x]: /u\n"sv,
     "<blockquote>\n"
     "<p>See <a href=\"/u\">x</a>.</p>\n"
     "</blockquote>\n"sv},
    {"bracket_and_colon_are_text", "See\n[x] is not: a definition\n"sv,
     "<p>See\n"
     "[x] is not: a definition</p>\n"sv},
    {"label_without_target_is_text", "See\n[x]:\n"sv,
     "<p>See\n"
     "[x]:</p>\n"sv},
    {"definition_then_underline_then_use", "[foo]: /url\n===\n[foo]\n"sv,
     "<p>===\n"
     "<a href=\"/url\">foo</a></p>\n"sv},
    {"definition_then_underline_then_text", "[foo]: /url\n===\nmore text\n"sv,
     "<p>===\n"
     "more text</p>\n"sv},
    {"definition_then_dashes", "[foo]: /url\n---\n"sv, "<hr />\n"sv},
    {"run_of_definitions_then_text", "[a]: /a\n[b]: /b \"B\"\n[c]: /c\nsee [a], [b], [c]\n"sv,
     "<p>see <a href=\"/a\">a</a>, <a href=\"/b\" title=\"B\">b</a>, <a href=\"/c\">c</a></p>\n"sv},
    {"run_of_definitions_with_cr_lf", "[a]: /a\r\n[b]: /b\r\n[a], [b]\r\n"sv,
     "<p><a href=\"/a\">a</a>, <a href=\"/b\">b</a></p>\n"sv},
    {"run_of_definitions_in_a_quote", "> [a]: /a\n> [b]: /b\n> [a], [b]\n"sv,
     "<blockquote>\n<p><a href=\"/a\">a</a>, <a href=\"/b\">b</a></p>\n</blockquote>\n"sv},
    {"text_then_broken_definition_then_one", "[x] y\n[a]: /a \"t\n[c]: /c\n[c]\n"sv,
     "<p>[x] y</p>\n<p>[a]: /a &ldquo;t</p>\n<p><a href=\"/c\">c</a></p>\n"sv},
};

// Rows that begin with a pipe: an empty first cell unless the header row also begins with one.
const Case tableRowCases[] = {
    {"pipe_row_under_bare_header", "Header 1  | Header 2\n--------- | ---------\nA | B\n          | D\n"sv,
     "<table>\n<thead>\n<tr>\n<th>Header 1</th>\n<th>Header 2</th>\n</tr>\n</thead>\n<tbody>\n"
     "<tr>\n<td>A</td>\n<td>B</td>\n</tr>\n"
     "<tr>\n<td></td>\n<td>D</td>\n</tr>\n"
     "</tbody>\n</table>\n"sv},
    {"bare_row_under_piped_header", "| H1 | H2 |\n| -- | -- |\n| A | B |\nC | D\n"sv,
     "<table>\n<thead>\n<tr>\n<th>H1</th>\n<th>H2</th>\n</tr>\n</thead>\n<tbody>\n"
     "<tr>\n<td>A</td>\n<td>B</td>\n</tr>\n"
     "<tr>\n<td>C</td>\n<td>D</td>\n</tr>\n"
     "</tbody>\n</table>\n"sv},
};

INSTANTIATE_TEST_SUITE_P(ListStarts, Conversion, testing::ValuesIn(listStartCases), caseName);
INSTANTIATE_TEST_SUITE_P(ListIndentation, Conversion, testing::ValuesIn(listIndentCases), caseName);
INSTANTIATE_TEST_SUITE_P(HtmlBlocks, Conversion, testing::ValuesIn(htmlBlockCases), caseName);
INSTANTIATE_TEST_SUITE_P(ParagraphEnds, Conversion, testing::ValuesIn(paragraphEndCases), caseName);
INSTANTIATE_TEST_SUITE_P(TableRows, Conversion, testing::ValuesIn(tableRowCases), caseName);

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
    std::string out = markdown::toHtml(doc);
    EXPECT_FALSE(out.empty());
    EXPECT_LT(out.size(), 40 * doc.size() + 100);
}

INSTANTIATE_TEST_SUITE_P(Families, PathologicalInput, testing::ValuesIn(pathological), pathologicalName);

} // namespace

namespace {

// Classic reference links: one space or one line end may stand between the text and the label.
const Case spacedReferenceCases[] = {
    {"space_between_brackets", "Foo [bar] [1].\n\n[1]: /url/ \"Title\"\n"sv,
     "<p>Foo <a href=\"/url/\" title=\"Title\">bar</a>.</p>\n"sv},
    {"line_end_between_brackets", "[bar]\n  [1] and [baz] \n[1]\n\n[1]: /u\n"sv,
     "<p><a href=\"/u\">bar</a> and <a href=\"/u\">baz</a></p>\n"sv},
    {"both_labels_defined",
     "[this] [that] and the [other]\n\n[this]: /this\n[that]: /that\n[other]: /other\n"sv,
     "<p><a href=\"/that\">this</a> and the <a href=\"/other\">other</a></p>\n"sv},
    {"spaced_collapsed", "[a] []\n\n[a]: /u\n"sv, "<p><a href=\"/u\">a</a></p>\n"sv},
    {"undefined_label_after_space", "[a] [nope]\n\n[a]: /u\n"sv, "<p><a href=\"/u\">a</a> [nope]</p>\n"sv},
    {"two_spaces_are_two_links", "[a]  [b]\n\n[a]: /a\n[b]: /b\n"sv,
     "<p><a href=\"/a\">a</a>  <a href=\"/b\">b</a></p>\n"sv},
    {"tab_is_no_gap", "[a]\t[b]\n\n[a]: /a\n[b]: /b\n"sv,
     "<p><a href=\"/a\">a</a>\t<a href=\"/b\">b</a></p>\n"sv},
    {"undefined_label_right_after", "[a][nope]\n\n[a]: /u\n"sv, "<p>[a][nope]</p>\n"sv},
};

// Titles that hold the quote they are written in.
const Case quotedTitleCases[] = {
    {"inline_title_with_quotes", "[bar](/url/ \"Title with \"quotes\" inside\")\n"sv,
     "<p><a href=\"/url/\" title=\"Title with &quot;quotes&quot; inside\">bar</a></p>\n"sv},
    {"definition_title_with_quotes", "[bar]\n\n[bar]: /url/ \"Title with \"quotes\" inside\"  \n"sv,
     "<p><a href=\"/url/\" title=\"Title with &quot;quotes&quot; inside\">bar</a></p>\n"sv},
    {"single_quoted_title_with_apostrophe", "[a](/u 'it's here')\n"sv,
     "<p><a href=\"/u\" title=\"it's here\">a</a></p>\n"sv},
    {"title_ends_at_first_quote_before_paren", "[a](/u \"x\") and \"y\")\n"sv,
     "<p><a href=\"/u\" title=\"x\">a</a> and &ldquo;y&rdquo;)</p>\n"sv},
    {"space_before_paren", "[a](/u \"x \"y\" \" )\n"sv,
     "<p><a href=\"/u\" title=\"x &quot;y&quot; \">a</a></p>\n"sv},
    {"unclosed_title_is_no_link", "[a](/u \"x \"y)\n"sv, "<p>[a](/u &ldquo;x &ldquo;y)</p>\n"sv},
    {"definition_title_must_end_its_line", "[a]\n\n[a]: /u \"x\" y\n"sv,
     "<p>[a]</p>\n<p>[a]: /u &ldquo;x&rdquo; y</p>\n"sv},
    {"definition_title_does_not_run_on", "[a]\n\n[a]: /u \"x\ny\"\n"sv,
     "<p>[a]</p>\n<p>[a]: /u &ldquo;x\ny&rdquo;</p>\n"sv},
};

// Emphasis opens inside a word and closes only before white space, punctuation or the end.
const Case wordEmphasisCases[] = {
    {"opens_inside_a_word", "foo*bar* foo**bar** foo_bar_ foo__bar__.\n"sv,
     "<p>foo<em>bar</em> foo<strong>bar</strong> foo<em>bar</em> foo<strong>bar</strong>.</p>\n"sv},
    {"closes_before_punctuation", "(*a*) x_y_, *a*b*\n"sv,
     "<p>(<em>a</em>) x<em>y</em>, *a<em>b</em></p>\n"sv},
    {"no_close_inside_a_word", "foo*bar*baz snake_case_name 2*3*4 *a*b __a__b\n"sv,
     "<p>foo*bar*baz snake_case_name 2*3*4 *a*b __a__b</p>\n"sv},
    {"opener_inside_a_word_takes_the_nearer_closer", "*a**b*\n"sv, "<p>*a*<em>b</em></p>\n"sv},
    {"strong_read_first", "**test  *test** test*\n__test  _test__ test_\n"sv,
     "<p><strong>test  *test</strong> test*\n<strong>test  _test</strong> test_</p>\n"sv},
    {"longer_closer_takes_both", "**test *test***\n"sv, "<p><strong>test <em>test</em></strong></p>\n"sv},
    {"single_closer_takes_the_nearer", "**test *test* test**\n"sv,
     "<p><strong>test <em>test</em> test</strong></p>\n"sv},
    {"strong_around_links", "**[**Link**](url)**\n"sv,
     "<p><strong><a href=\"url\"><strong>Link</strong></a></strong></p>\n"sv},
};

// Autolinks keep what they hold; a link in the text of another link is text.
const Case linkTextCases[] = {
    {"autolink_keeps_backslashes", "<https://example.com?find=\\*>\n"sv,
     "<p><a href=\"https://example.com?find=%5C*\">https://example.com?find=\\*</a></p>\n"sv},
    {"bare_url_keeps_backslashes", "see http://x.org/a\\_b\n"sv,
     "<p>see <a href=\"http://x.org/a%5C_b\">http://x.org/a\\_b</a></p>\n"sv},
    {"inline_target_resolves_escapes", "[a](/x\\_y)\n"sv, "<p><a href=\"/x_y\">a</a></p>\n"sv},
    {"outer_link_wins", "[[Link](url)](url)\n"sv, "<p><a href=\"url\">[Link](url)</a></p>\n"sv},
    {"outer_reference_wins", "[x [a](/in) *y*][r]\n\n[r]: /out\n"sv,
     "<p><a href=\"/out\">x [a](/in) <em>y</em></a></p>\n"sv},
    {"inner_link_without_outer_target", "[[Link](url)]\n"sv, "<p>[<a href=\"url\">Link</a>]</p>\n"sv},
    {"image_in_link_stays", "[![i](/i.png)](/u)\n"sv,
     "<p><a href=\"/u\"><img src=\"/i.png\" alt=\"i\" /></a></p>\n"sv},
    {"siblings_in_link_text", "[[a](/a) [b](/b)](/c) [d](/d)\n"sv,
     "<p><a href=\"/c\">[a](/a) [b](/b)</a> <a href=\"/d\">d</a></p>\n"sv},
};

INSTANTIATE_TEST_SUITE_P(SpacedReferences, Conversion, testing::ValuesIn(spacedReferenceCases), caseName);
INSTANTIATE_TEST_SUITE_P(QuotedTitles, Conversion, testing::ValuesIn(quotedTitleCases), caseName);
INSTANTIATE_TEST_SUITE_P(WordEmphasis, Conversion, testing::ValuesIn(wordEmphasisCases), caseName);
INSTANTIATE_TEST_SUITE_P(LinkText, Conversion, testing::ValuesIn(linkTextCases), caseName);

// One reference with a long target and title, used far more often than its budget allows: the first
// uses are links, every later one stays its own text, and the fragment stays near the document's size.
TEST(ReferenceExpansion, StopsAtTheBudgetAndKeepsTheRestAsText) {
    const std::string target = "/" + std::string(3999, 'u');
    const std::string title(4000, 't');
    const size_t uses = 40000;
    std::string doc = "[r]: " + target + " \"" + title + "\"\n\n" + repeat("[x][r] ", uses) + "\n";
    std::string out = markdown::toHtml(doc);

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
    std::string out = markdown::toHtml(doc);
    EXPECT_EQ(count(out, "<a href="), 500u);
    EXPECT_EQ(count(out, "[see]"), 0u);
}

TEST(ReferenceExpansion, CountsEscapedBytes) {
    // A target that percent-encodes to three times its size costs three times as much.
    std::string doc = "[r]: /" + std::string(2000, '^') + "\n\n" + repeat("[x][r] ", 1000) + "\n";
    std::string out = markdown::toHtml(doc);
    size_t written = 1 + 3 * 2000;
    EXPECT_EQ(count(out, "<a href="), (1u << 20) / written);
}

} // namespace
