/*
 * Checks the helpers that turn a note into HTML, list a folder, word and print failures, judge
 * paths and move blocking work off a strand. One environment makes a temporary folder and opens it
 * as the working folder before the first test runs; the folder tests share it, so each must leave
 * it empty for the next. Printed output is judged by putting a pipe in place of stdout. Permission
 * cases run in a forked child without root's rights, whose answer comes back as one string through
 * a pipe. The offload tests run a coroutine on a strand and record where it resumed.
 */
#include "offload.hpp"
#include "resolve.hpp"
#include "utils.hpp"

#include "console/console.hpp"
#include "console/error_text.hpp"
#include "files/error.hpp"
#include "files/open.hpp"
#include "files/read.hpp"
#include "markdown/markdown.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Paths = std::vector<std::string>;

// Reads until end of file and closes fd, so the caller gives the descriptor up. End of file comes
// only when no write end is open any more: a caller that still held one would wait here for ever.
std::string readPipe(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

// Standard output of fn, which runs with stdout on a pipe (so red lines carry no colour). The pipe is
// drained only afterwards, so fn prints less than the pipe holds.
std::string captureStdout(const std::function<void()> &fn) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Keeps the real stdout reachable. Putting it back after fn also closes the last write end of
    // the pipe, which is what lets readPipe() finish.
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    // Has to come after the pipe is in place, because the decision depends on what stdout is at
    // that moment.
    console::decideColour();
    fn();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return readPipe(fds[0]);
}

// What fn returns when run in a child process as "nobody" (when the tests run as root), so that
// permissions apply.
std::string unprivileged(const std::function<std::string()> &fn) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The child starts as a copy of this process, with the same working folder and open
    // descriptors, so fn sees the files the test has just made.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group goes first: once the user is no longer root, the process may not change its
        // group. A process that isn't root to begin with skips both calls.
        bool dropped = ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
        // A failed drop becomes the result text, so the caller's comparison fails with the reason
        // in view.
        std::string result = dropped ? fn() : "cannot drop privileges";
        // A short or failed write turns into exit status 1, which the parent checks. Leaving
        // through _exit skips the exit handlers and static destructors inherited from the test
        // program.
        ssize_t written = ::write(fds[1], result.data(), result.size());
        ::_exit(written == ssize_t(result.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    // Read before waiting: a child blocked on a full pipe would not exit until someone reads, and
    // waiting first would hang both.
    std::string result = readPipe(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return result;
}

// Ends each path with a newline, the last one too: "a" and "b" give "a\nb\n", and no paths give
// the empty string. Comparing such texts shows a failed list line by line.
std::string joinLines(const Paths &paths) {
    std::string text;
    for (const std::string &p : paths)
        text += p + "\n";
    return text;
}

// What readDir found, one path a line.
std::string listed(const boost::system::result<Paths> &paths) {
    // The fixed text stands for any error readDir gives, whatever its code.
    return paths ? joinLines(*paths) : "ran out of descriptors";
}

// The program runs in a folder of its own, opened as the working folder once, as the server opens the one it
// serves; it is removed at the end.
class WorkingFolder : public testing::Environment {
public:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/utils_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        path_ = pattern;
        // mkdtemp gives the folder to its owner alone. The child that runs as another user must be
        // able to list it and pass through it, or every permission test would fail at the folder
        // itself.
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        fs::current_path(path_);
        // Comes after the change of directory, so that the folder opened is the new one. A result
        // that counts as true is an error and fails the setup.
        ASSERT_FALSE(files::openWorkingFolder());
    }
    void TearDown() override {
        // Steps out first, so the process isn't left standing in a folder that has been removed.
        fs::current_path("/");
        fs::remove_all(path_);
    }

private:
    fs::path path_;
};

// Registered while statics are initialised, before the tests are run. GoogleTest owns the object
// from then on and deletes it, so nothing here may.
const testing::Environment *const workingFolder = testing::AddGlobalTestEnvironment(new WorkingFolder);

// Each test starts in the empty working folder and leaves it empty.
class InFolder : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::is_empty(".")) << "a test left files behind"; }
    void TearDown() override {
        // Gives folders closed by a test back to their owner, or their contents could not be
        // removed. The mode is changed before the iterator moves on, so a folder just reopened is
        // entered too. Links are left out because fs::permissions follows them: a link to /etc
        // would have the mode of /etc changed.
        for (const auto &e :
             fs::recursive_directory_iterator(".", fs::directory_options::skip_permission_denied))
            if (e.is_directory() && !e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all);
        // Removes the entries and keeps the folder, which was opened once for the whole program.
        // For a link, remove_all takes the link and leaves its target.
        for (const auto &e : fs::directory_iterator("."))
            fs::remove_all(e.path());
    }

    // Creates missing parent folders and replaces an existing file. The stream is a temporary, so
    // the content is flushed and the file closed before the function returns.
    static void write(const std::string &path, const std::string &content) {
        fs::path p(path);
        if (p.has_parent_path())
            fs::create_directories(p.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
};

using FileToHTML = InFolder;

TEST_F(FileToHTML, ConvertsTheWholeFile) {
    // The long last line takes the note past 200,000 bytes, so a read that stopped early would
    // give different HTML.
    std::string note = "# Hello\n\nSome *text*.\n" + std::string(200000, 'x') + "\n";
    write("notes.md", note);
    std::string html;
    EXPECT_EQ(captureStdout([&] { html = fileToHTML("notes.md"); }), "");
    EXPECT_EQ(html, markdown::toHtml(note));
}

TEST_F(FileToHTML, EmptyFileGivesEmptyFragmentSilently) {
    write("empty.md", "");
    // The starting value shows that the empty result was really assigned and is not just an
    // untouched string.
    std::string html = "unset";
    EXPECT_EQ(captureStdout([&] { html = fileToHTML("empty.md"); }), "");
    EXPECT_EQ(html, markdown::toHtml(""));
}

TEST_F(FileToHTML, FailuresPrintPathThenReason) {
    // A directory can be opened for reading and fails only when read, which is why its message
    // says "read" where a missing file's says "open".
    fs::create_directory("docs.md");
    fs::create_symlink("/dev/zero", "zero.md");
    write("real", "secret");
    struct Case {
        std::string path;
        std::string lines;
    } cases[] = {
        {"gone.md", "gone.md\nopen gone.md: no such file or directory\n"},
        {"docs.md", "docs.md\nread docs.md: is a directory\n"},
        // The path is printed as it is, never taken as a format.
        {"50%s%n%d.md", "50%s%n%d.md\nopen 50%s%n%d.md: no such file or directory\n"},
        {"real/x.md", "real/x.md\nopen real/x.md: not a directory\n"},
        // A zero byte can't be part of a file name: it names no file, and the one before it isn't read. Like
        // every control byte, it reaches the console escaped.
        {"real\0.md"s, "real\\x00.md\nopen real\\x00.md: no such file or directory\n"s},
        // Only the server's handlers refuse these before reading; read directly, they fail like any open.
        {"..", "..\nopen ..: leads out of the working folder\n"},
        {"zero.md", "zero.md\nopen zero.md: leads out of the working folder\n"},
    };
    for (const Case &c : cases) {
        std::string html = "unset";
        EXPECT_EQ(captureStdout([&] { html = fileToHTML(c.path); }), c.lines) << c.path;
        // A failure still gives a fragment, the one an empty note would give.
        EXPECT_EQ(html, markdown::toHtml("")) << c.path;
    }
}

TEST_F(FileToHTML, UnreadableFileIsReportedAsPermissionDenied) {
    write("locked.md", "# secret\n");
    fs::permissions("locked.md", fs::perms::none);
    std::string seen = unprivileged([] {
        std::string html;
        std::string out = captureStdout([&] { html = fileToHTML("locked.md"); });
        // One string is all that crosses from the child, so the printed lines and the HTML are
        // joined, with a marker between them.
        return out + "html:" + html;
    });
    EXPECT_EQ(seen, "locked.md\nopen locked.md: permission denied\nhtml:" + markdown::toHtml(""));
}

// Files that would wait for ever are refused at once, without a byte read, and so are notes over the limit.
TEST_F(FileToHTML, OnlyRegularFilesUpToTheLimitAreRead) {
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo("fifo.md", 0644), 0);
    write("sparse.md", "");
    // Sets the size without writing the bytes, one past the largest size allowed; the next test
    // shows that the limit itself is still accepted.
    fs::resize_file("sparse.md", files::noteLimitBytes + 1);
    struct Case {
        std::string path;
        std::string lines;
    } cases[] = {
        {"fifo.md", "fifo.md\nread fifo.md: is a named pipe, not a regular file\n"},
        {"sparse.md", "sparse.md\nread sparse.md: file too large\n"},
    };
    for (const Case &c : cases) {
        // Calls readFile() directly, so that the bytes read can be counted before any conversion.
        std::string text = "unset";
        EXPECT_EQ(captureStdout([&] { text = readFile(c.path); }), c.lines) << c.path;
        EXPECT_TRUE(text.empty()) << c.path << " gave " << text.size() << " bytes";
    }
}

TEST_F(FileToHTML, ANoteOfExactlyTheLimitIsReadWhole) {
    write("full.md", "");
    fs::resize_file("full.md", files::noteLimitBytes);
    std::string text;
    EXPECT_EQ(captureStdout([&] { text = readFile("full.md"); }), "");
    EXPECT_EQ(text.size(), files::noteLimitBytes);
}

TEST(ErrorText, IsTheSystemMessageInLowerCase) {
    EXPECT_EQ(console::errorText(std::error_code(ENOENT, std::system_category())),
              "no such file or directory");
    EXPECT_EQ(console::errorText(boost::system::error_code(EMFILE, boost::system::system_category())),
              "too many open files");
    // The end-of-file code belongs to Asio's own category and not to the system's, so this covers
    // a message that has no errno value behind it.
    EXPECT_EQ(console::errorText(boost::system::error_code(boost::asio::error::eof)), "end of file");
}

TEST(Failure, NamesTheOperationThePathAndTheReason) {
    EXPECT_EQ(failure("open", "x.md", std::make_error_code(std::errc::no_such_file_or_directory)).message,
              "open x.md: no such file or directory");
    EXPECT_EQ(failure("read", "fifo.md", files::Error::namedPipe).message,
              "read fifo.md: is a named pipe, not a regular file");
    // A zero error code means success and leaves the message empty, whatever operation and path
    // are given.
    EXPECT_EQ(failure("open", "x.md", std::error_code()).message, "");
}

TEST(Check, PrintsOnlyAFailure) {
    EXPECT_EQ(captureStdout([] { check(Failure{}); }), "");
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
    EXPECT_EQ(captureStdout([&] { check(failure("open", "x", missing)); }),
              "open x: no such file or directory\n");
    // A newline of the text's own is a control byte like any other: escaped, then the line's own newline.
    EXPECT_EQ(captureStdout([&] { check(failure("open", "x\n", missing)); }),
              "open x\\x0A: no such file or directory\n");
}

// The answer depends on the text alone; none of these paths has to exist. Any element that is
// exactly ".." refuses the path, even in "docs/../notes.md", which would end up inside, while
// "..." and "..notes.md" are ordinary names. With the static file separators "docs\\..\\x" splits
// into three elements and is refused; without them it is one odd name. A leading backslash doesn't
// make a path absolute in either form.
TEST(IsConfined, RefusesAbsolutePathsAndDotDotElements) {
    struct Case {
        std::string path;
        bool confined;
        bool confinedForStaticFiles; // a backslash separates too
    } cases[] = {
        {"notes.md", true, true},
        {"docs/notes.md", true, true},
        {"", true, true},
        {".", true, true},
        {"./notes.md", true, true},
        {"...", true, true},
        {"..notes.md", true, true},
        {"notes..md", true, true},
        {"docs/../notes.md", false, false},
        {"..", false, false},
        {"../notes.md", false, false},
        {"docs/..", false, false},
        {"/etc/hostname", false, false},
        {"/", false, false},
        {"docs//../x", false, false},
        {"..\\notes.md", true, false},
        {"docs\\..\\x", true, false},
        {"docs\\..", true, false},
        {"\\etc\\hostname", true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isConfined(c.path), c.confined) << c.path;
        EXPECT_EQ(isConfined(c.path, staticFileSeparators), c.confinedForStaticFiles) << c.path;
    }
}

using ReadDir = InFolder;

TEST_F(ReadDir, ListsDepthFirstInByteOrder) {
    // Names are sorted within their folder and a folder's contents follow it at once. So
    // "docs/b.md" comes before "docs-2", although "-" is a lower byte than "/" and sorting whole
    // paths would reverse them. Capitals come before small letters, and the bytes of a non-ASCII
    // name count as unsigned and come last.
    for (const char *file : {"a.md", "B.md", "docs/b.md", "docs/A/z", "docs.md", ".hidden/.x", "z",
                             "\xC3\xA9", "docs-2/c", "Docs/q"})
        write(file, "");
    fs::create_directory("empty");
    Paths want = {"./",       ".hidden", ".hidden/.x", "B.md",     "Docs",      "Docs/q",
                  "a.md",     "docs",    "docs/A",     "docs/A/z", "docs/b.md", "docs-2",
                  "docs-2/c", "docs.md", "empty",      "z",        "\xC3\xA9"};
    EXPECT_EQ(listed(readDir("./")), joinLines(want));
}

TEST_F(ReadDir, ListsLinksWithoutFollowingThem) {
    write("docs/b.md", "");
    fs::create_directory_symlink("docs", "link");
    fs::create_symlink("nowhere", "dangling");
    // The target is relative to the link's own folder, so this points at "docs" itself. Following
    // it would descend without end.
    fs::create_directory_symlink(".", "docs/loop");
    fs::create_directory_symlink("/etc", "outside");
    Paths want = {"./", "dangling", "docs", "docs/b.md", "docs/loop", "link", "outside"};
    EXPECT_EQ(listed(readDir("./")), joinLines(want));
}

TEST_F(ReadDir, UnreadableDirectoryIsListedNotEntered) {
    write("closed/inside.md", "");
    write("shut/inside.md", "");
    write("open/inside.md", "");
    fs::permissions("closed", fs::perms::none);
    // Readable but not searchable: its names can be read, its entries not inspected or entered.
    fs::permissions("shut", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Runs in the child because root passes over permission bits and would list what is inside
    // "closed".
    std::string seen = unprivileged([] { return listed(readDir("./")); });
    EXPECT_EQ(seen, joinLines({"./", "closed", "open", "open/inside.md", "shut", "shut/inside.md"}));
}

// The result of fn while no descriptor is free, as with a server holding too many connections.
template <class Fn> auto withNoDescriptorFree(Fn fn) {
    // Lowers only the soft limit. The hard one stays as it was, so the old value can be put back
    // without special rights.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low{64, saved.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> taken;
    // Takes descriptors until open fails, which leaves none below the new limit for fn.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    // The result is kept while the descriptors are still taken; they and the limit are given back
    // only afterwards.
    auto result = fn();
    for (int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    return result;
}

TEST_F(ReadDir, RunningOutOfDescriptorsGivesNoListRatherThanAShortOne) {
    write("docs/b.md", "");
    EXPECT_EQ(listed(withNoDescriptorFree([] { return readDir("./"); })), "ran out of descriptors");
    // The same call succeeds once descriptors are free, so the failure leaves nothing behind.
    EXPECT_EQ(listed(readDir("./")), joinLines({"./", "docs", "docs/b.md"}));
}

TEST_F(ReadDir, OtherRootsPrefixTheirEntries) {
    write("docs/b.md", "");
    write("docs/sub/c.md", "");
    // The root is listed just as it was given, while its entries carry a tidied prefix: "./docs"
    // stays "./docs", but its file is "docs/b.md". A root that is missing or is a plain file gives
    // no error, just a list of itself.
    EXPECT_EQ(listed(readDir("docs/")), joinLines({"docs/", "docs/b.md", "docs/sub", "docs/sub/c.md"}));
    EXPECT_EQ(listed(readDir("./docs")), joinLines({"./docs", "docs/b.md", "docs/sub", "docs/sub/c.md"}));
    EXPECT_EQ(listed(readDir("gone")), joinLines({"gone"}));
    EXPECT_EQ(listed(readDir("docs/b.md")), joinLines({"docs/b.md"}));
}

// A root reached through a link is walked while the link stays inside, an absolute one too; one that leads
// out is listed alone, nothing of what lies there.
TEST_F(ReadDir, RootsReachedThroughLinksStayInside) {
    write("docs/b.md", "");
    fs::create_directory_symlink("docs", "link");
    fs::create_directory_symlink(fs::absolute("docs"), "absolute");
    fs::create_directory_symlink("/etc", "outside");
    fs::create_directory_symlink("..", "parent");
    EXPECT_EQ(listed(readDir("link/")), joinLines({"link/", "link/b.md"}));
    EXPECT_EQ(listed(readDir("absolute/")), joinLines({"absolute/", "absolute/b.md"}));
    EXPECT_EQ(listed(readDir("outside/")), joinLines({"outside/"}));
    EXPECT_EQ(listed(readDir("parent/")), joinLines({"parent/"}));
}

// Where the awaiting coroutine was, and what offload gave it.
struct OffloadOutcome {
    bool resumedOnStrand = false;
    std::string result;
    // Stays empty unless the work threw.
    std::string failure;
};

// Writes through out until its last step, so the outcome must outlive the coroutine. runOffload()
// sees to that by keeping it on its stack until the context has run dry.
boost::asio::awaitable<void> awaitOffload(std::function<std::string()> work, OffloadOutcome *out) {
    auto strand = co_await boost::asio::this_coro::executor;
    try {
        out->result = co_await offload(std::move(work));
    } catch (const std::exception &e) {
        out->failure = e.what();
    }
    // Checked after the catch block, so it holds for both the normal and the throwing way back.
    // target() gives null for any other executor type, so this coroutine must be spawned on a
    // strand made from an io_context.
    out->resumedOnStrand = strand.target<boost::asio::strand<boost::asio::io_context::executor_type>>()
                               ->running_in_this_thread();
}

OffloadOutcome runOffload(std::function<std::string()> work) {
    boost::asio::io_context context;
    OffloadOutcome out;
    auto strand = boost::asio::make_strand(context);
    boost::asio::co_spawn(strand, awaitOffload(std::move(work), &out), [](std::exception_ptr) {});
    // Runs the coroutine on the calling thread and returns when no work is left, so the outcome is
    // complete by the next line.
    context.run();
    return out;
}

TEST(Offload, RunsElsewhereAndResumesOnTheCallersStrand) {
    std::thread::id caller = std::this_thread::get_id();
    // The context runs on this thread, so work done inline would see the same thread id and give
    // the other text.
    OffloadOutcome out = runOffload(
        [caller] { return std::this_thread::get_id() == caller ? "on the caller's thread"s : "elsewhere"s; });
    EXPECT_EQ(out.result, "elsewhere");
    EXPECT_TRUE(out.resumedOnStrand);
}

TEST(Offload, CarriesAnExceptionBackToTheCaller) {
    OffloadOutcome out = runOffload([]() -> std::string { throw std::runtime_error("broken"); });
    EXPECT_EQ(out.failure, "broken");
    EXPECT_TRUE(out.resumedOnStrand);
}

} // namespace
