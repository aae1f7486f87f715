/*
 * Runs three escapers over tables of input and exact expected output: one for HTML element text,
 * one for the body of a JavaScript string and one for a URL path. The tables share one row type,
 * and each feeds its own fixture, whose single test calls the returning form of an escaper. The
 * last test covers the appending form. Rows list bytes that must pass unchanged as well as those
 * that must be replaced.
 */
#include "html/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Both sides are std::string, so a zero byte inside a row counts, provided the literal carries the
// s suffix; without it the text would end there.
struct Case {
    std::string in;
    std::string out;
};

// Each escaper needs its own fixture type: tables are tied to tests by suite name, so a shared one
// would run each table through all three escapers.
class EscapeText : public testing::TestWithParam<Case> {};

TEST_P(EscapeText, WritesElementText) {
    EXPECT_EQ(html::escapeText(GetParam().in), GetParam().out);
}

// A zero byte comes out as the three bytes of U+FFFD. That expected literal is split before its
// "b", because a hex escape would otherwise take the "b" as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeText,
    testing::Values(Case{"", ""}, Case{"notes.md", "notes.md"}, Case{"&", "&amp;"}, Case{"<", "&lt;"},
                    Case{">", "&gt;"}, Case{"\"", "&#34;"}, Case{"'", "&#39;"}, Case{"+", "&#43;"},
                    Case{"a\0b"s, "a\xEF\xBF\xBD"
                                  "b"},
                    Case{"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
                    Case{"it's \"a+b\" & c", "it&#39;s &#34;a&#43;b&#34; &amp; c"},
                    // Nothing else is touched: slashes, backslashes, controls, non-ASCII and invalid UTF-8.
                    Case{"a/b\\c\t\n\r%=`", "a/b\\c\t\n\r%=`"}, Case{"caf\xC3\xA9", "caf\xC3\xA9"},
                    Case{"\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9"},
                    Case{"\xFF\xC3(\x80", "\xFF\xC3(\x80"}));

class EscapeJsString : public testing::TestWithParam<Case> {};

TEST_P(EscapeJsString, WritesStringBody) {
    EXPECT_EQ(html::escapeJsString(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeJsString,
    testing::Values(Case{"", ""}, Case{"notes.md", "notes.md"}, Case{"\0"s, "\\0"}, Case{"\t", "\\t"},
                    Case{"\n", "\\n"}, Case{"\v", "\\x0b"}, Case{"\f", "\\f"}, Case{"\r", "\\r"},
                    Case{"\"", "\\x22"}, Case{"&", "\\x26"}, Case{"'", "\\x27"}, Case{"+", "\\x2b"},
                    Case{"/", "\\/"}, Case{"<", "\\x3c"}, Case{">", "\\x3e"}, Case{"\\", "\\\\"},
                    Case{"\xE2\x80\xA8", "\\u2028"}, Case{"\xE2\x80\xA9", "\\u2029"},
                    Case{"docs/notes.md", "docs\\/notes.md"}, Case{"</script>", "\\x3c\\/script\\x3e"},
                    // A zero byte before a digit must not become an octal escape.
                    Case{"a\0"s + "1", "a\\x001"}, Case{"\0x"s, "\\0x"},
                    // Near misses of the separators, other controls, non-ASCII and invalid UTF-8 pass.
                    Case{"\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
                    Case{"\xE2\x80", "\xE2\x80"}, Case{"\x01\x1f\x7f", "\x01\x1f\x7f"},
                    Case{"caf\xC3\xA9 ?#%", "caf\xC3\xA9 ?#%"}, Case{"\xFF\xC3(", "\xFF\xC3("}));

class EscapeUrlPath : public testing::TestWithParam<Case> {};

TEST_P(EscapeUrlPath, WritesAPathThatNamesItself) {
    EXPECT_EQ(html::escapeUrlPath(GetParam().in), GetParam().out);
}

// "%" is escaped too, so "c%d" becomes "c%25d" and decodes back to itself. "/" stays, as it
// separates segments.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeUrlPath,
    testing::Values(Case{"", ""}, Case{"docs/notes.md", "docs/notes.md"}, Case{"a b", "a%20b"},
                    Case{"a#b?c%d", "a%23b%3Fc%25d"}, Case{"a:b/c:d", "a%3Ab/c%3Ad"}, Case{"a\\b", "a%5Cb"},
                    Case{"\0\t\n\r\x1f\x7f"s, "%00%09%0A%0D%1F%7F"}, Case{"caf\xC3\xA9", "caf%C3%A9"},
                    Case{"\xFF", "%FF"},
                    // The browser encodes these itself, or takes them as they are; HTML escaping is apart.
                    Case{"[x]|^~!$&'()*+,;=@<>\"`{}", "[x]|^~!$&'()*+,;=@<>\"`{}"}));

TEST(Escape, AppendsToWhatIsThere) {
    std::string out = "x:";
    html::escapeText("<", out);
    html::escapeJsString("<", out);
    html::escapeUrlPath(" ", out);
    EXPECT_EQ(out, "x:&lt;\\x3c%20");
}

} // namespace
