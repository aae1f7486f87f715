#include "console/console.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Whether line is a date and time stamp followed by rest.
bool stamped(const std::string &line, const std::string &rest) {
    const std::string shape = "0000/00/00 00:00:00 ";
    if (line.size() != shape.size() + rest.size() || line.compare(shape.size(), rest.size(), rest) != 0)
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
            return false;
    return true;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    return text;
}

// What fn writes to fd, which it finds on a temporary file.
std::string written(int fd, const std::function<void()> &fn) {
    FILE *file = std::tmpfile();
    int saved = ::dup(fd);
    ::dup2(::fileno(file), fd);
    fn();
    ::dup2(saved, fd);
    ::close(saved);
    ::lseek(::fileno(file), 0, SEEK_SET);
    std::string text = readAll(::fileno(file));
    std::fclose(file);
    return text;
}

// The size of the file fd is open on.
off_t sizeOf(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_size;
}

TEST(Escape, WritesControlsOverridesAndInvalidBytesAsHexAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"notes.md", "notes.md"},
        {"a\nb", "a\\x0Ab"},
        {"\r\t\x0b\f\b", "\\x0D\\x09\\x0B\\x0C\\x08"},
        {"\x1b]0;owned\x07\x1b[2J.md", "\\x1B]0;owned\\x07\\x1B[2J.md"},
        {"\x7f", "\\x7F"},
        {"nul\0end"s, "nul\\x00end"},
        {"\x1f \x20~", "\\x1F  ~"},
        // backslashes, quotes and valid UTF-8 (names often are): accents, CJK, a 4-byte sequence
        {"\\x0A \"q\" \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
         "\\x0A \"q\" \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        // C1 controls, U+0080 to U+009F (U+009B is a terminal's CSI), each byte escaped; U+00A0 stays
        {"\xc2\x80 \xc2\x9b[2J \xc2\x9f \xc2\xa0", "\\xC2\\x80 \\xC2\\x9B[2J \\xC2\\x9F \xc2\xa0"},
        // bidirectional embeddings and overrides U+202A to U+202E, isolates U+2066 to U+2069; neighbours stay
        {"\xe2\x80\xaa\xe2\x80\xae", "\\xE2\\x80\\xAA\\xE2\\x80\\xAE"},
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        // bytes that are no UTF-8: stray, truncated, overlong, a surrogate, beyond U+10FFFF
        {"\x80\xff", "\\x80\\xFF"},
        {"a\xe6\x97", "a\\xE6\\x97"},
        {"\xc0\xaf", "\\xC0\\xAF"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"", ""},
    };
    for (const auto &[text, escaped] : cases) {
        std::string out = "kept:";
        console::appendEscaped(out, text);
        EXPECT_EQ(out, "kept:" + escaped) << text;
    }
}

TEST(Log, StampsAndJoinsTheValuesWithSingleSpaces) {
    std::string line = written(STDERR_FILENO, [] { console::log({"GET", "/a b.md", "200"}); });
    EXPECT_TRUE(stamped(line, "GET /a b.md 200\n")) << line;
}

TEST(Fatal, LogsTheLineAndEndsWithStatusOne) {
    EXPECT_EXIT(console::fatal({"listen", "tcp :8080:", "address already in use"}),
                testing::ExitedWithCode(1), stamp + "listen tcp :8080: address already in use\n");
}

// Each case runs on a thread of its own: holding lines is the thread's choice, and lasts.
TEST(HeldLines, WaitForWriteHeldAndKeepTheirOrder) {
    off_t beforeWrite = -1;
    std::string all = written(STDERR_FILENO, [&] {
        std::thread([&] {
            console::holdLines();
            console::log({"GET", "a.md"});
            console::log({"GET", "b.md"});
            EXPECT_TRUE(console::linesHeld());
            beforeWrite = sizeOf(STDERR_FILENO);
            console::writeHeld();
            EXPECT_FALSE(console::linesHeld());
        }).join();
    });
    EXPECT_EQ(beforeWrite, 0);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end + 1 - start));
    ASSERT_EQ(lines.size(), 2u) << all;
    EXPECT_TRUE(stamped(lines[0], "GET a.md\n")) << all;
    EXPECT_TRUE(stamped(lines[1], "GET b.md\n")) << all;
}

// A client that sends its next request once the answer to the one before came sees their lines in order,
// even when another thread answers the second and writes first.
TEST(HeldLines, OfOtherThreadsKeepTheOrderTheyWereLoggedIn) {
    std::string all = written(STDERR_FILENO, [] {
        std::thread([] {
            console::holdLines();
            console::log({"GET", "first.md"});
            std::thread([] {
                console::holdLines();
                console::log({"GET", "second.md"});
                console::writeHeld();
            }).join();
            console::writeHeld();
        }).join();
    });
    std::size_t first = all.find("GET first.md\n");
    ASSERT_NE(first, std::string::npos) << all;
    EXPECT_LT(first, all.find("GET second.md\n")) << all;
}

TEST(HeldLines, AreWrittenWithoutWaitingOnceTheyAreMany) {
    const std::string value(1000, 'x');
    off_t shown = 0;
    written(STDERR_FILENO, [&] {
        std::thread([&] {
            console::holdLines();
            for (int i = 0; i < 100; ++i)
                console::log({value});
            shown = sizeOf(STDERR_FILENO);
            console::writeHeld();
        }).join();
    });
    EXPECT_GT(shown, 0);
}

TEST(HeldLines, GoBeforeARedLine) {
    std::string log;
    written(STDOUT_FILENO, [&] {
        log = written(STDERR_FILENO, [] {
            std::thread([] {
                console::holdLines();
                console::log({"GET", "gone.md"});
                console::red("gone.md");
                EXPECT_FALSE(console::linesHeld());
            }).join();
        });
    });
    EXPECT_TRUE(stamped(log, "GET gone.md\n")) << log;
}

TEST(HeldLines, GoBeforeAFatalLine) {
    EXPECT_EXIT(
        {
            console::holdLines();
            console::log({"GET", "a.md"});
            console::fatal({"listen", "failed"});
        },
        testing::ExitedWithCode(1), stamp + "GET a.md\n" + stamp + "listen failed\n");
}

struct RedCase {
    std::string text;
    std::string expected;
};

class RedWithoutColour : public testing::TestWithParam<RedCase> {};

// Standard output is a file here, so the decision is plain lines whatever TERM says.
TEST_P(RedWithoutColour, EndsEachTextWithOneNewline) {
    std::string out = written(STDOUT_FILENO, [] {
        console::decideColour();
        console::red(GetParam().text);
    });
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Console, RedWithoutColour,
                         testing::Values(RedCase{"gone.md", "gone.md\n"},
                                         // a line end in the text is escaped like any control byte, so
                                         // the line still gets its own
                                         RedCase{"gone.md\n", "gone.md\\x0A\n"}, RedCase{"", "\n"},
                                         RedCase{"two\nlines", "two\\x0Alines\n"}));

// A pseudo-terminal in raw mode, so that the bytes read back are the bytes written.
struct Terminal {
    int primary = ::posix_openpt(O_RDWR | O_NOCTTY);
    int secondary = -1;
    Terminal() {
        if (primary < 0 || ::grantpt(primary) != 0 || ::unlockpt(primary) != 0)
            return;
        secondary = ::open(::ptsname(primary), O_RDWR | O_NOCTTY);
        termios attributes{};
        ::tcgetattr(secondary, &attributes);
        ::cfmakeraw(&attributes);
        ::tcsetattr(secondary, TCSANOW, &attributes);
    }
    ~Terminal() {
        ::close(secondary);
        ::close(primary);
    }
    // What fn writes to standard output, which it finds on this terminal.
    std::string written(const std::function<void()> &fn) {
        int saved = ::dup(STDOUT_FILENO);
        ::dup2(secondary, STDOUT_FILENO);
        fn();
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(secondary);
        secondary = -1;
        return readAll(primary); // ends with EIO once no one holds the secondary side
    }
};

struct TermCase {
    std::optional<std::string> term;
    std::string expected;
};

class RedOnATerminal : public testing::TestWithParam<TermCase> {};

TEST_P(RedOnATerminal, IsColouredUnlessTermIsDumb) {
    std::optional<std::string> before;
    if (const char *value = std::getenv("TERM"))
        before = value;
    const auto &term = GetParam().term;
    term ? ::setenv("TERM", term->c_str(), 1) : ::unsetenv("TERM");

    Terminal terminal;
    ASSERT_GE(terminal.secondary, 0) << "no pseudo-terminal";
    std::string out = terminal.written([] {
        console::decideColour();
        console::red("gone.md");
    });
    EXPECT_EQ(out, GetParam().expected);

    before ? ::setenv("TERM", before->c_str(), 1) : ::unsetenv("TERM");
}

INSTANTIATE_TEST_SUITE_P(Console, RedOnATerminal,
                         testing::Values(TermCase{"xterm", "\x1b[31mgone.md\n\x1b[0m"},
                                         TermCase{std::nullopt, "\x1b[31mgone.md\n\x1b[0m"},
                                         TermCase{"", "\x1b[31mgone.md\n\x1b[0m"},
                                         TermCase{"dumb", "gone.md\n"},
                                         TermCase{"dumb-ish", "\x1b[31mgone.md\n\x1b[0m"}));

} // namespace
