// Red error lines on the server's standard output: plain or coloured, as decided once at start-up.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace e2e;

const std::string pathLine = "gone.md\n";
const std::string reasonLine = "open gone.md: no such file or directory\n";

std::string red(const std::string &line) {
    return "\x1b[31m" + line + "\x1b[0m";
}

// A terminal turns each newline into CR LF on the way out; the server wrote LF alone.
std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

struct Case {
    std::string name;
    std::string term;
    bool terminal;
    std::string expected;
};

class RedLines : public testing::TestWithParam<Case> {};

TEST_P(RedLines, FollowTheTerminalAndTerm) {
    Folder f;
    ServerOptions options;
    options.env = {"TERM=" + GetParam().term};
    options.stdoutTerminal = GetParam().terminal;
    Server s(f, options);
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(get("/gone.md").status, 200);
    // A terminal's bytes arrive when they arrive: wait (bounded) for the last of them.
    const std::string &expected = GetParam().expected;
    s.waitForOut(GetParam().terminal ? "directory\r\n" + expected.substr(expected.rfind('\n') + 1)
                                     : reasonLine);
    EXPECT_EQ(withoutCarriageReturns(s.out()), expected);
}

INSTANTIATE_TEST_SUITE_P(Console, RedLines,
                         testing::Values(Case{"DumbFile", "dumb", false, pathLine + reasonLine},
                                         Case{"XtermFile", "xterm", false, pathLine + reasonLine},
                                         Case{"DumbTerminal", "dumb", true, pathLine + reasonLine},
                                         Case{"XtermTerminal", "xterm", true,
                                              red(pathLine) + red(reasonLine)}),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
