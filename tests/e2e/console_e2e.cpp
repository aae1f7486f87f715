// Red error lines on the server's standard output: plain or coloured, as decided once at start-up, and
// control bytes in them and in log lines written out as escapes.
#include "support/harness.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A name holding a line feed, terminal controls and a bell, as a URL can spell it.
const std::string hostileTarget = "/a%0Ab%1B%5D0;owned%07%1B%5B2J%7F.md";
const std::string escapedPath = "a\\x0Ab\\x1B]0;owned\\x07\\x1B[2J\\x7F.md";

class ControlBytes : public testing::TestWithParam<bool> {};

TEST_P(ControlBytes, ReachTheConsoleOnlyEscaped) {
    bool terminal = GetParam();
    Folder f;
    ServerOptions options;
    options.env = {terminal ? "TERM=xterm" : "TERM=dumb"};
    options.stdoutTerminal = terminal;
    Server s(f, options);
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(get(hostileTarget).status, 200);
    const std::string pathText = escapedPath + "\n";
    const std::string reasonText = "open " + escapedPath + ": no such file or directory\n";
    const std::string expected = terminal ? red(pathText) + red(reasonText) : pathText + reasonText;
    s.waitForOut(terminal ? "directory\r\n\x1b[0m" : "directory\n");
    EXPECT_EQ(withoutCarriageReturns(s.out()), expected);
    EXPECT_EQ(requestLines(s), std::vector<std::string>{escapedPath});

    // A line feed can't forge a line of its own in the log either.
    EXPECT_EQ(get("/x%0A2026%25port:%209090").status, 404);
    EXPECT_EQ(requestLines(s), (std::vector<std::string>{escapedPath, "x\\x0A2026/port: 9090"}));
}

INSTANTIATE_TEST_SUITE_P(Console, ControlBytes, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Terminal" : "File";
                         });

// A name holding a C1 control (a terminal's CSI), a right-to-left override and a byte that is no UTF-8.
const std::string unusualName = "a\xc2\x9b\xe2\x80\xae\xff.md";
const std::string unusualTarget = "a%C2%9B%E2%80%AE%FF.md";
const std::string unusualEscaped = "a\\xC2\\x9B\\xE2\\x80\\xAE\\xFF.md";

TEST(Console, EscapesC1OverridesAndInvalidBytesInRedAndLogLines) {
    Folder f;
    Server s(f);
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(get("/" + unusualTarget).status, 200);
    s.waitForOut("directory\n");
    EXPECT_EQ(s.out(), unusualEscaped + "\nopen " + unusualEscaped + ": no such file or directory\n");
    EXPECT_EQ(requestLines(s), std::vector<std::string>{unusualEscaped});
}

TEST(Console, AnEventLineKeepsTheQuotedFormOfItsPath) {
    Folder f;
    f.write(unusualName, "# note\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    WsClient ws(upgradeRequest("/ws/" + unusualTarget));
    ASSERT_TRUE(ws.open());
    // The answer to a ping comes once the session watches the note.
    ASSERT_TRUE(ws.sendFrame(Ping, "armed?"));
    ASSERT_TRUE(ws.readFrame());
    f.chmod(unusualName, 0600);
    // The quoted form already wrote the path in printable ASCII; the console leaves it as it is.
    const std::string eventLine = R"(event: "a\u009b\u202e\xff.md": CHMOD)";
    ASSERT_TRUE(s.waitForLog(eventLine));
    EXPECT_EQ(requestLines(s), (std::vector<std::string>{"websocket " + unusualEscaped, eventLine}));
}

} // namespace
