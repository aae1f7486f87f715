// The files layer: opening without waiting, opening beneath the working folder whatever the links say,
// the kinds of file that are not read, reading whole and at a place, and the descriptor reserve.
#include "files/error.hpp"
#include "files/open.hpp"
#include "files/read.hpp"
#include "files/reserve.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The program runs in a folder of its own, opened as the working folder, with a tree outside it beside.
class Tree : public testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/files_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "work/docs");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "work/note.md") << "four";
        std::ofstream(root_ / "work/docs/inner.md") << "inner";
        std::ofstream(root_ / "outside/secret") << "secret";
        fs::current_path(root_ / "work");
        ASSERT_FALSE(files::openWorkingFolder());
    }
    void TearDown() override {
        fs::current_path("/");
        fs::remove_all(root_);
    }
    static const fs::path &root() { return root_; }

private:
    static inline fs::path root_;
};

const testing::Environment *const tree = testing::AddGlobalTestEnvironment(new Tree);

std::error_code opened(const std::string &path, std::string *content = nullptr) {
    files::OpenFile file;
    std::error_code ec = files::openBeneath(path, file);
    if (!ec && content) {
        EXPECT_FALSE(files::readAll(file.fd.get(), *content));
    }
    return ec;
}

// Opening decides nothing and waits for nothing: a FIFO without a writer opens at once, and what it is comes
// from the descriptor.
TEST(OpenFile, OpensOnceWithoutWaitingAndTellsWhatItOpened) {
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    files::OpenFile fifo;
    EXPECT_FALSE(files::openFile("fifo", fifo));
    EXPECT_TRUE(S_ISFIFO(fifo.info.st_mode));
    files::OpenFile file;
    EXPECT_FALSE(files::openFile("note.md", file));
    EXPECT_TRUE(S_ISREG(file.info.st_mode));
    EXPECT_EQ(file.info.st_size, 4);
    EXPECT_GE(file.fd.get(), 0);
    files::OpenFile missing;
    EXPECT_TRUE(files::openFile("missing", missing) == std::errc::no_such_file_or_directory);
    // The name before the zero byte is a file; the name with it is none.
    for (auto open : {files::openFile, files::openBeneath}) {
        files::OpenFile cut;
        EXPECT_TRUE(open("note.md\0.png"s, cut) == std::errc::no_such_file_or_directory);
        EXPECT_LT(cut.fd.get(), 0);
    }
    ::unlink("fifo");
}

// Links are followed while they stay inside, an absolute one only to a file inside; whatever leads out is
// refused, however it is written.
TEST(OpenBeneath, FollowsOnlyWhatStaysInside) {
    const std::string work = (Tree::root() / "work").string();
    struct Link {
        std::string name, target;
    } links[] = {
        {"relative.md", "note.md"},
        {"docs/up.md", "../note.md"},
        {"absolute.md", work + "/note.md"},
        {"absdir", work + "/docs"},
        {"out.md", "../outside/secret"},
        {"absout.md", (Tree::root() / "outside/secret").string()},
        {"root", "/"},
        {"parent", ".."},
        {"loop1", "loop2"},
        {"loop2", "loop1"},
    };
    for (const Link &l : links)
        fs::create_symlink(l.target, l.name);
    struct Case {
        std::string path;
        std::error_code error;
        std::string content;
    } cases[] = {
        {"note.md", {}, "four"},
        {"relative.md", {}, "four"},
        {"docs/up.md", {}, "four"},
        {"docs/../note.md", {}, "four"},
        {"absolute.md", {}, "four"},
        {"absdir/inner.md", {}, "inner"},
        {"parent/work/note.md", {}, "four"},
        {"out.md", files::Error::leadsOut, ""},
        {"absout.md", files::Error::leadsOut, ""},
        {"root/etc/hostname", files::Error::leadsOut, ""},
        {"parent/outside/secret", files::Error::leadsOut, ""},
        {"../outside/secret", files::Error::leadsOut, ""},
        {"/etc/hostname", files::Error::leadsOut, ""},
        {"loop1", std::make_error_code(std::errc::too_many_symbolic_link_levels), ""},
        {std::string(300, 'n'), std::make_error_code(std::errc::filename_too_long), ""},
        {"missing.md", std::make_error_code(std::errc::no_such_file_or_directory), ""},
    };
    for (const Case &c : cases) {
        std::string content;
        std::error_code ec = opened(c.path, &content);
        EXPECT_TRUE(ec == c.error.default_error_condition()) << c.path << ": " << ec.message();
        EXPECT_EQ(content, c.content) << c.path;
    }
    for (const Link &l : links)
        fs::remove(l.name);
}

// What isn't a regular file is refused by kind, with the texts the console shows.
TEST(NotRegular, TellsTheKind) {
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "sock");
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    struct Case {
        std::string path;
        std::string text; // empty for a file that is read
    } cases[] = {
        {"note.md", ""},
        {"docs", "Is a directory"}, // the system's own text
        {"fifo", "is a named pipe, not a regular file"},
        {"/dev/null", "is a character device, not a regular file"},
        {"/dev/ptmx", "is a terminal, not a regular file"},
    };
    for (const Case &c : cases) {
        files::OpenFile file;
        ASSERT_FALSE(files::openFile(c.path, file)) << c.path;
        std::error_code kind = files::notRegular(file);
        EXPECT_EQ(kind ? kind.message() : "", c.text) << c.path;
    }
    // A socket can't be opened; its kind is told from its status alone.
    files::OpenFile socketFile;
    ASSERT_EQ(::stat("sock", &socketFile.info), 0);
    EXPECT_EQ(files::notRegular(socketFile).message(), "is a socket, not a regular file");
    ::close(sock);
    ::unlink("sock");
    ::unlink("fifo");
}

TEST(ReadAll, ReadsToTheEndUpToTheLimit) {
    EXPECT_EQ(files::noteLimitBytes, 64u * 1024 * 1024);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "piped\n", 6), 6);
    ::close(fds[1]);
    std::string text;
    EXPECT_FALSE(files::readAll(fds[0], text));
    EXPECT_EQ(text, "piped\n");
    ::close(fds[0]);

    // Reports size 0 and holds some lines.
    files::OpenFile status;
    ASSERT_FALSE(files::openFile("/proc/self/status", status));
    EXPECT_FALSE(files::readAll(status.fd.get(), text));
    EXPECT_TRUE(text.starts_with("Name:")) << text;

    // Reports size 0 and holds far more than the limit: nothing is kept.
    files::OpenFile pagemap;
    ASSERT_FALSE(files::openFile("/proc/self/pagemap", pagemap));
    EXPECT_TRUE(files::readAll(pagemap.fd.get(), text) == std::errc::file_too_large);
    EXPECT_TRUE(text.empty());
}

TEST(ReadAt, ReadsAPieceAndStopsAtTheEnd) {
    files::OpenFile file;
    ASSERT_FALSE(files::openFile("note.md", file));
    std::string piece(2, '\0');
    EXPECT_FALSE(files::readAt(file.fd.get(), 1, piece));
    EXPECT_EQ(piece, "ou");
    std::string past(10, '\0');
    EXPECT_FALSE(files::readAt(file.fd.get(), 2, past));
    EXPECT_EQ(past, "ur");
}

TEST(DescriptorReserve, IsAnEighthOfTheLimitUpTo64) {
    struct Case {
        std::size_t limit, reserve;
    } cases[] = {{8, 1}, {256, 32}, {512, 64}, {1024, 64}, {1048576, 64}};
    for (const Case &c : cases)
        EXPECT_EQ(files::descriptorReserve(c.limit), c.reserve) << c.limit;
}

TEST(OutOfDescriptors, IsTheProcesssOrTheSystemsLimit) {
    EXPECT_TRUE(files::isOutOfDescriptors(std::make_error_code(std::errc::too_many_files_open)));
    EXPECT_TRUE(files::isOutOfDescriptors(std::make_error_code(std::errc::too_many_files_open_in_system)));
    EXPECT_FALSE(files::isOutOfDescriptors(std::make_error_code(std::errc::no_such_file_or_directory)));
}

} // namespace
