#include "console/console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace std::string_literals;

TEST(Escape, WritesControlBytesAsHexAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"notes.md", "notes.md"},
        {"a\nb", "a\\x0Ab"},
        {"\r\t\x0b\f\b", "\\x0D\\x09\\x0B\\x0C\\x08"},
        {"\x1b]0;owned\x07\x1b[2J.md", "\\x1B]0;owned\\x07\\x1B[2J.md"},
        {"\x7f", "\\x7F"},
        {"nul\0end"s, "nul\\x00end"},
        {"\x1f \x20~", "\\x1F  ~"},
        // backslashes, quotes and bytes from 0x80 up (names are often UTF-8) stay as they are
        {"\\x0A \"q\" \xc3\xa9 \x80\xff", "\\x0A \"q\" \xc3\xa9 \x80\xff"},
        {"", ""},
    };
    for (const auto &[text, escaped] : cases) {
        std::string out = "kept:";
        console::appendEscaped(out, text);
        EXPECT_EQ(out, "kept:" + escaped) << text;
    }
}

} // namespace
