// Files that aren't Markdown, as clients get them through GET /{path}: refusals, redirects, open failures,
// conditional and range requests, content types, large files sent whole and in parts, and files that change
// while they are sent.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace e2e;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

// The same second as fixedDate: tests put this time on a file and then expect or send the text
// form, so the two change together.
const std::time_t fixedTime = 784111777; // the file times the tests set
const std::string fixedDate = "Sun, 06 Nov 1994 08:49:37 GMT";
// Nineteen bytes, numbered 0 to 18: "hello" is 0-4, "plain" 7-11 and "words" with its newline
// 13-18. The range tests have these offsets and the total 19 written out, so a change here changes
// them too.
const std::string readme = "hello, plain words\n";

// Bytes that look like nothing in particular, the same in every run.
std::string noise(std::size_t size) {
    // A linear congruential generator with a fixed seed; the unsigned 32-bit arithmetic wraps,
    // which is well defined.
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (char &c : s) {
        x = x * 1103515245 + 12345;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after a short
        // period and would give the data a visible pattern.
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// 1.5 MiB is 1,572,864 bytes; the 5 extra make the last read or write a short one.
const std::string big = noise(1'572'869); // over a megabyte, and no multiple of any buffer size

// Sets both access and modification time, on a link itself and not on what it points to. It has to
// follow the last write to the file, since writing sets the time anew. A failed ASSERT leaves only
// this helper; the test goes on.
void setTime(const Folder &folder, const std::string &relative, std::time_t t) {
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.at(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// For answers that carry no body and so no type. Content-Length is left to the caller, because a
// 412 sends "0" while a 304 leaves the header out.
void expectEmpty(const Response &r, int status) {
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("Content-Type"));
}

// Gives each test its own folder and its own server process, so files a test adds, and the log it
// reads, are not shared with another test.
class StaticTest : public testing::Test {
protected:
    // The server member was started while the fixture was constructed, so these files appear in
    // the folder of a server that is already running.
    void SetUp() override {
        notes.write("README", readme);
        // The s suffix keeps the NUL bytes in the middle; as a plain C string the content would
        // end at the first of them.
        notes.write("pic.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s);
        notes.write("big", big);
        notes.write("docs/notes.md", "# Notes\n");
        notes.write("docs/index.html", "<p>docs</p>\n");
        notes.write("index.html", "<p>top</p>\n");
        notes.makeDir("docs/sub");
        // These three get a known modification time, after their writes, so that dates can be
        // compared exactly.
        for (const char *name : {"README", "pic.png", "big"})
            setTime(notes, name, fixedTime);
        ASSERT_TRUE(server.ready()) << server.log();
        // The port accepting connections doesn't prove that the start-up lines are in the log yet.
        // requestLines drops the first two lines, so both must be there before a test sends its
        // first request.
        ASSERT_TRUE(server.waitForLog("port: 8080\n"));
    }
    // A crash after the last answer would otherwise pass unseen, as the test has by then what it
    // asked for.
    void TearDown() override { EXPECT_TRUE(server.running()) << "the server ended:\n" << server.log(); }

    // The log after the start-up lines: getPage's one line per request, and nothing of ours.
    Lines requestLines() const {
        // With fewer than two lines there is nothing to drop; they are returned as they are, so
        // that begin() + 2 can't pass the end and a failing comparison shows what was logged.
        Lines lines = logLines(server.log());
        return lines.size() < 2 ? lines : Lines(lines.begin() + 2, lines.end());
    }

    // Declared before the server because the server is started in it. Members are destroyed in
    // reverse order, so the process has ended before its folder is removed.
    Folder notes;
    Server server{notes};
};

TEST_F(StaticTest, ServesAFileWithItsHeaders) {
    Response r = get("/README");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, readme);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(readme.size()));
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.header("Last-Modified"), fixedDate);
    // The log names the path without its leading slash.
    EXPECT_EQ(requestLines(), Lines{"README"});
    EXPECT_EQ(server.out(), "");
}

TEST_F(StaticTest, ContentTypeFromTheNameElseTheFirstBytes) {
    // Name and content disagree here: text under an image's name must come back as image/png,
    // which shows that the name goes first and that its case doesn't matter.
    notes.write("PHOTO.PNG", "not really a picture");
    notes.write("report.odt", "PK\3\4"s);
    // No extension, so the content decides; the blank space before the tag and the tag's upper
    // case must not hide the HTML.
    notes.write("page", "\n  <!DOCTYPE HTML>\n<p>hi");
    notes.write("drawing", "GIF89a\1\0\1\0"s);
    notes.write("blob", "\1\2\3\0binary"s);
    notes.write("empty", "");
    notes.write("notes.v2.md", "# Not converted\n");
    // In a target %25 is an encoded percent sign, and the server takes a percent sign in the name
    // as a folder separator: /docs%25index.html is answered with docs/index.html.
    const std::pair<const char *, const char *> cases[] = {
        {"/pic.png", "image/png"},
        {"/PHOTO.PNG", "image/png"},
        {"/report.odt", "application/vnd.oasis.opendocument.text"}, // from the system's table
        {"/page", "text/html; charset=utf-8"},
        {"/drawing", "image/gif"},
        {"/blob", "application/octet-stream"},
        {"/empty", "text/plain; charset=utf-8"},
        {"/docs%25index.html", "text/html; charset=utf-8"},
        {"/notes.v2.md", "text/markdown; charset=utf-8"},
    };
    for (const auto &[target, type] : cases) {
        Response r = get(target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.header("Content-Type"), type) << target;
    }
    EXPECT_EQ(get("/pic.png").body, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s);
    EXPECT_EQ(get("/docs%25index.html").body, "<p>docs</p>\n")
        << "only a path ending in /index.html redirects";
}

TEST_F(StaticTest, RefusesDotDotWrittenWithBackslashes) {
    // A backslash is an ordinary character in a Linux file name, so this makes one file really
    // called x\..\README. It exists, so the 400 for /x%5C..%5CREADME can't come from a file that
    // is merely missing.
    notes.write("x\\..\\README", "not to be served");
    // %5C is an encoded backslash. The targets put the dots at the start, in the middle and at the
    // end of the path.
    for (const char *target : {"/..%5CREADME", "/docs%5C..%5CREADME", "/x%5C..%5CREADME", "/x%5C.."}) {
        expectPlainError(get(target), 400, "invalid URL path");
    }
    expectPlainError(get("/..%25README"), 400, "invalid URL path"); // the route's own check
}

TEST_F(StaticTest, RedirectsIndexHtmlAndDirectories) {
    notes.makeDir("my docs");
    notes.makeDir("caf\xc3\xa9");
    notes.makeDir("what?");
    // Locations are relative to the request's own folder: /docs/sub answers "sub/", which a client
    // resolves against /docs/ to /docs/sub/. The query is carried over as it was written, so %41
    // doesn't become A, and characters such as a space or ? stay escaped, since a bare ? would
    // begin a query.
    const std::pair<const char *, const char *> cases[] = {
        {"/index.html", "./"},          {"/index.html?a=1&b", "./?a=1&b"}, {"/docs", "docs/"},
        {"/docs?x=%41", "docs/?x=%41"}, {"/docs%25sub", "docs%25sub/"},    {"/my%20docs", "my%20docs/"},
        {"/caf%C3%A9", "caf%C3%A9/"},   {"/what%3F", "what%3F/"},          {"/docs/sub", "sub/"},
        {"/docs/index.html", "./"},
    };
    for (const auto &[target, location] : cases) {
        Response r = get(target);
        expectEmpty(r, 301);
        EXPECT_EQ(r.header("Location"), location) << target;
    }
    // Where the directory redirect leads: the folder's index.
    for (const char *target : {"/docs/", "/docs/sub/", "/my%20docs/"}) {
        Response r = get(target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_NE(r.body.find("<title>dir</title>"), std::string::npos) << target;
    }
}

TEST_F(StaticTest, MissingFilesAndNulBytesAreNotFound) {
    // %00 decodes to a NUL byte, where C path functions stop reading: passed on unchecked,
    // "README" plus NUL would open README. The other targets name files that don't exist, two of
    // them through a % separator.
    for (const char *target : {"/missing.png", "/README%25inside", "/docs%25missing%25x", "/docs%00",
                               "/notes.md%00.png", "/README%00"}) {
        expectPlainError(get(target), 404, "404 page not found");
    }
    // Written only now, so that the loop above ran without a notes.md and this request runs with
    // one. The text after the NUL must not turn the request into one for the note itself.
    notes.write("notes.md", "# Secret\n");
    Response r = get("/notes.md%00.png");
    EXPECT_EQ(r.body.find("Secret"), std::string::npos);
}

// A link loop and a name too long for the file system name no file there is.
TEST_F(StaticTest, LinkLoopsAndNamesTooLongAreNotFound) {
    // The link points at itself, so opening it fails with ELOOP and not with the usual "no such
    // file".
    notes.symlink("loop", "loop");
    expectPlainError(get("/loop"), 404, "404 page not found");
    // 300 bytes is more than the 255 that common Linux file systems allow for one name, which
    // makes the open fail with ENAMETOOLONG.
    expectPlainError(get("/" + std::string(300, 'n')), 404, "404 page not found");
    EXPECT_EQ(server.out(), "");
    // One line per request and nothing more: these failures are ordinary misses and leave no error
    // message in the log.
    EXPECT_EQ(requestLines(), (Lines{"loop", std::string(300, 'n')}));
}

// A FIFO or a device can't be served: reading them would wait for ever or never end. Each is
// refused at once, and the server answers others between them.
TEST_F(StaticTest, FilesThatArentRegularAreForbiddenAtOnce) {
    ASSERT_EQ(::mkfifo(notes.at("pipe").c_str(), 0644), 0);
    // A device node in the folder itself, since a link to /dev leads out of it.
    if (!notes.device("/dev/zero", "zero"))
        GTEST_SKIP() << "device nodes need root";
    for (const char *target : {"/pipe", "/zero"}) {
        expectPlainError(get(target), 403, "403 Forbidden");
        EXPECT_EQ(get("/README").body, readme);
    }
    EXPECT_EQ(server.out(), "");
}

// Files that hold nothing on disk are sent as they report.
TEST_F(StaticTest, SparseFilesAnswerAtOnce) {
    notes.write("sparse", "");
    // 2 << 30 is 2,147,483,648 bytes, one more than a signed 32-bit integer can hold, yet truncate
    // allocates no data for it.
    ASSERT_EQ(::truncate(notes.at("sparse").c_str(), off_t(2) << 30), 0);
    // Both ends of a range are included, so this asks for ten bytes, all of them from the hole,
    // which reads as zeros.
    Response part = get("/sparse", {"Range: bytes=1000000000-1000000009"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, std::string(10, '\0'));
    EXPECT_EQ(get("/README").body, readme);
}

// Starts its own server instead of using the fixture's, because root reads files whatever their
// mode: the server has to run as an ordinary user for these modes to count.
TEST(StaticPermissions, UnreadableFilesAreForbidden) {
    Folder notes;
    notes.write("secret.txt", "private\n");
    notes.write("locked/inner.txt", "private\n");
    notes.chmod("secret.txt", 0);
    // inner.txt keeps its readable mode; what fails is passing through the folder. Folder's
    // destructor gives the permissions back, or the files inside couldn't be removed by an
    // ordinary user.
    notes.chmod("locked", 0);
    Server server(notes, unprivilegedOptions());
    ASSERT_TRUE(server.ready()) << server.log();
    ASSERT_TRUE(server.waitForLog("port: 8080\n"));
    expectPlainError(get("/secret.txt"), 403, "403 Forbidden");
    expectPlainError(get("/locked%25inner.txt"), 403, "403 Forbidden");
    EXPECT_EQ(server.out(), "");
}

TEST_F(StaticTest, PreconditionsFailWith412) {
    // No named tag matches, whether strong, weak or in a list, and the date is one second before
    // the file's time, so the file counts as modified since then.
    for (const std::string &header : {"If-Match: \"abc\""s, "If-Match: W/\"abc\", \"def\""s,
                                      "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:36 GMT"s}) {
        Response r = get("/README", {header});
        expectEmpty(r, 412);
        // With a length of 0 a client on a kept connection knows that the answer ends with its
        // header.
        EXPECT_EQ(r.header("Content-Length"), "0") << header;
    }
    // A star matches because the file exists, a date equal to the file's time counts as
    // unmodified, and a date that can't be parsed is ignored.
    for (const std::string &header :
         {"If-Match: *"s, "If-Unmodified-Since: " + fixedDate, "If-Unmodified-Since: not a date"s}) {
        EXPECT_EQ(get("/README", {header}).status, 200) << header;
    }
}

TEST_F(StaticTest, NotModifiedWith304) {
    // The second to fourth write the same instant in the three date forms HTTP accepts, with the
    // year 94 read as 1994. The last is later than the file's time, which also means not modified.
    const std::vector<std::string> notModified[] = {
        {"If-None-Match: *"},
        {"If-Modified-Since: " + fixedDate},
        {"If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT"},
        {"If-Modified-Since: Sun Nov  6 08:49:37 1994"},
        {"If-Modified-Since: Mon, 07 Nov 1994 00:00:00 GMT"},
    };
    for (const auto &headers : notModified) {
        Response r = get("/README", headers);
        expectEmpty(r, 304);
        // Only the first header is named in the message; in this table each entry holds just one.
        EXPECT_FALSE(r.header("Content-Length")) << headers[0];
        EXPECT_EQ(r.header("Last-Modified"), fixedDate);
    }
    // One second before the file's time is enough to count as modified. In the second entry the
    // date alone would give 304, but the tag that doesn't match settles it first.
    const std::vector<std::string> modified[] = {
        {"If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT"},
        {"If-None-Match: \"abc\"", "If-Modified-Since: " + fixedDate}, // If-None-Match decides alone
        {"If-Modified-Since: garbage"},
    };
    for (const auto &headers : modified) {
        Response r = get("/README", headers);
        EXPECT_EQ(r.status, 200) << headers[0];
        EXPECT_EQ(r.body, readme);
    }
}

TEST_F(StaticTest, EpochTimeSendsNoLastModifiedAndNeverMatchesADate) {
    notes.write("old.txt", "old\n");
    setTime(notes, "old.txt", 0);
    // The date sent is decades after the file's time of 0, so a plain comparison would answer 304.
    // The 200 shows that a time of 0 is treated as no time at all.
    Response r = get("/old.txt", {"If-Modified-Since: " + fixedDate});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.header("Last-Modified"));
    EXPECT_EQ(r.body, "old\n");
}

TEST_F(StaticTest, OneRange) {
    // Against 19 bytes, -6 means the last six, 19 - 6 = 13 to 18, and 13-1000 is cut off at 18. In
    // the last entry 100-200 lies outside the file and is dropped; the single range left is
    // answered plainly and not as multipart.
    const std::pair<const char *, std::pair<const char *, std::string>> cases[] = {
        {"bytes=0-4", {"bytes 0-4/19", "hello"}},      {"bytes=7-", {"bytes 7-18/19", "plain words\n"}},
        {"bytes=-6", {"bytes 13-18/19", "words\n"}},   {"bytes=13-1000", {"bytes 13-18/19", "words\n"}},
        {"bytes=100-200, 0-0", {"bytes 0-0/19", "h"}},
    };
    for (const auto &[range, expected] : cases) {
        Response r = get("/README", {"Range: "s + range});
        EXPECT_EQ(r.status, 206) << range;
        EXPECT_EQ(r.header("Content-Range"), expected.first) << range;
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, expected.second) << range;
    }
}

TEST_F(StaticTest, BadRangesAre416) {
    // These can't be parsed as ranges at all, so the answer doesn't tell the file's size.
    for (const char *range : {"bytes=5-2", "bytes=x-", "bytes=", "bytes 0-1", "bytes=1-2-3"}) {
        Response r = get("/README", {"Range: "s + range});
        expectPlainError(r, 416, "invalid range");
        EXPECT_FALSE(r.header("Content-Range")) << range;
    }
    // Well formed, but no byte of the file is covered: 19 is one past the last offset, and -0 asks
    // for the last zero bytes. Here Content-Range does tell the size, so that a client can ask
    // again.
    for (const char *range : {"bytes=19-", "bytes=100-200", "bytes=-0", "bytes=20-30,40-"}) {
        Response r = get("/README", {"Range: "s + range});
        expectPlainError(r, 416, "invalid range: failed to overlap");
        EXPECT_EQ(r.header("Content-Range"), "bytes */19") << range;
    }
    EXPECT_EQ(server.out(), "");
}

TEST_F(StaticTest, IfRangeDecidesWhetherRangeApplies) {
    Response ranged = get("/README", {"Range: bytes=0-4", "If-Range: " + fixedDate});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, "hello");
    // The first date is only one second after the file's time and still sets the range aside:
    // If-Range wants the exact time, where If-Modified-Since takes a later one too.
    for (const std::string &ifRange : {"Sun, 06 Nov 1994 08:49:38 GMT"s, "\"an-etag\""s, "garbage"s}) {
        Response whole = get("/README", {"Range: bytes=0-4", "If-Range: " + ifRange});
        EXPECT_EQ(whole.status, 200) << ifRange;
        EXPECT_EQ(whole.body, readme);
    }
    // A Range of another unit, or one that If-Range sets aside, is not even parsed.
    EXPECT_EQ(get("/README", {"Range: items=0-4"}).status, 200);
    // Without the If-Range this malformed range would get a 416, as in BadRangesAre416.
    EXPECT_EQ(get("/README", {"Range: bytes=5-2", "If-Range: \"x\""}).status, 200);
}

// One part of a multipart body as read back; range is the whole header value, such as "bytes
// 0-4/19".
struct Part {
    std::string type;
    std::string range;
    std::string data;
};

// Reads a multipart/byteranges body back, taking each part's length from its Content-Range; nullopt when
// the framing is off anywhere.
std::optional<std::vector<Part>> parseByteranges(const std::string &body, const std::string &boundary) {
    std::vector<Part> parts;
    // Where reading has got to. It stays at or below body.size(), which compare needs, as it
    // throws for a position past the end.
    std::size_t pos = 0;
    // Moves pos only when the expected text is there, so a failed attempt leaves the position as
    // it was and another text can be tried.
    auto take = [&](const std::string &expected) {
        bool ok = body.compare(pos, expected.size(), expected) == 0;
        pos += ok ? expected.size() : 0;
        return ok;
    };
    if (!take("--" + boundary))
        return std::nullopt;
    // What follows a boundary decides: "--" closes the body, while a bare line end opens another
    // part.
    while (!take("--\r\n")) {
        Part part;
        std::size_t end = body.find("\r\n\r\n", pos);
        if (!take("\r\n") || end == std::string::npos)
            return std::nullopt;
        // The view covers the header lines up to the blank line, without the last line's own line
        // end. Any header other than the two expected ones makes the whole parse fail.
        for (std::string_view headers(body.data() + pos, end - pos); !headers.empty();) {
            std::string_view line = headers.substr(0, headers.find("\r\n"));
            // The last line has no line end left in the view, so skipping two more characters
            // would run past it; min stops at the end.
            headers.remove_prefix(std::min(headers.size(), line.size() + 2));
            if (line.starts_with("Content-Type: "))
                part.type = line.substr(14);
            else if (line.starts_with("Content-Range: "))
                part.range = line.substr(15);
            else
                return std::nullopt;
        }
        pos = end + 4;
        unsigned long long first = 0, last = 0, size = 0;
        // Both ends are included, so bytes 0-4 are 4 - 0 + 1 = 5 bytes. The data must fit in the
        // body before it is cut out.
        if (std::sscanf(part.range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &size) != 3 ||
            pos + (last - first + 1) > body.size())
            return std::nullopt;
        part.data = body.substr(pos, last - first + 1);
        pos += part.data.size();
        parts.push_back(std::move(part));
        // The next boundary must stand right after the data, so a part one byte too long or too
        // short fails here.
        if (!take("\r\n--" + boundary))
            return std::nullopt;
    }
    // Anything left over after the closing boundary counts as bad framing.
    return pos == body.size() ? std::optional(parts) : std::nullopt;
}

// Empty when the answer isn't multipart/byteranges or gives no boundary.
std::string boundaryOf(const Response &r) {
    std::string type = r.header("Content-Type").value_or("");
    const std::string prefix = "multipart/byteranges; boundary=";
    return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

TEST_F(StaticTest, SeveralRangesAreAMultipartBody) {
    // 5 + 6 + 5 = 16 bytes are asked for, fewer than the file's 19, so the ranges are honoured.
    // The parts are expected in the order asked, with the end of the file second.
    Response r = get("/README", {"Range: bytes=0-4,-6, 7-11"});
    ASSERT_EQ(r.status, 206);
    EXPECT_FALSE(r.header("Content-Range"));
    // Connection::read cuts the body at this length when the header is there, so this shows mainly
    // that it was sent. Whether the length is right shows in parseByteranges, which needs the
    // closing boundary exactly at the end.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    std::string boundary = boundaryOf(r);
    ASSERT_FALSE(boundary.empty()) << r.header("Content-Type").value_or("");
    auto parts = parseByteranges(r.body, boundary);
    ASSERT_TRUE(parts) << r.body;
    ASSERT_EQ(parts->size(), 3u);
    const std::pair<const char *, const char *> expected[] = {
        {"bytes 0-4/19", "hello"}, {"bytes 13-18/19", "words\n"}, {"bytes 7-11/19", "plain"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*parts)[i].type, "text/plain; charset=utf-8");
        EXPECT_EQ((*parts)[i].range, expected[i].first);
        EXPECT_EQ((*parts)[i].data, expected[i].second);
    }
    EXPECT_NE(boundaryOf(get("/README", {"Range: bytes=0-1,3-4"})), boundary) << "boundaries are random";
}

TEST_F(StaticTest, RangesAskingForMoreThanTheFileGetTheWholeFile) {
    // Ends up as 1001 ranges of one byte each.
    std::string tiny = "Range: bytes=0-0";
    for (int i = 0; i < 1000; ++i)
        tiny += ",0-0";
    // Added up, these ask for 19 + 19 = 38, 11 + 14 = 25 and 1001 bytes of a 19-byte file; sending
    // the whole file is shorter.
    for (const std::string &range : {"Range: bytes=0-,0-"s, "Range: bytes=0-10,5-18"s, tiny}) {
        Response r = get("/README", {range});
        // Cut to 40 characters because the third header is about four thousand long.
        EXPECT_EQ(r.status, 200) << range.substr(0, 40);
        EXPECT_EQ(r.body, readme);
        EXPECT_FALSE(r.header("Content-Range"));
    }
}

TEST_F(StaticTest, LargeFileStreamedWholeAndInParts) {
    Response whole = get("/big");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream"); // sniffed: the bytes are binary
    EXPECT_EQ(whole.header("Content-Length"), std::to_string(big.size()));
    // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both bodies, over a
    // megabyte of binary data, on a failure.
    EXPECT_TRUE(whole.body == big) << "the body differs from the file";

    // From 1000 to 1200000 with both ends included is 1,199,001 bytes.
    Response part = get("/big", {"Range: bytes=1000-1200000"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1200000/" + std::to_string(big.size()));
    EXPECT_TRUE(part.body == big.substr(1000, 1'199'001));

    // The first range crosses offset 65536 and the next jump to the tail, back to the start and
    // into the middle, so each part needs its own seek. Together they are 470,018 bytes, well
    // under the file's size.
    Response parts = get("/big", {"Range: bytes=65530-65545,-70000,0-0,300000-700000"});
    ASSERT_EQ(parts.status, 206);
    auto read = parseByteranges(parts.body, boundaryOf(parts));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 4u);
    EXPECT_TRUE((*read)[0].data == big.substr(65530, 16));
    EXPECT_TRUE((*read)[1].data == big.substr(big.size() - 70000));
    EXPECT_TRUE((*read)[2].data == big.substr(0, 1));
    EXPECT_TRUE((*read)[3].data == big.substr(300000, 400001));
    EXPECT_EQ((*read)[1].type, "application/octet-stream");
}

// A file being sent whole while it changes: the client's small window keeps most of the answer in the
// server's hands until it reads, so the answer is still going out when the test changes the file.
class ChangingFile : public StaticTest {
protected:
    // Asks for /huge on a connection that takes little at a time, and returns once its answer has begun.
    void startSending(Connection &c) {
        notes.write("huge", huge);
        // Set before the request goes out, so that the small buffer is in place when the answer
        // starts to arrive.
        setReceiveBuffer(c.fd(), 64 << 10);
        ASSERT_TRUE(c.send("GET /huge HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
        // Waits for the first bytes without reading them. Reading would open the window again and
        // let the server send more before the test has changed the file.
        pollfd p{c.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no answer began";
    }
    // Larger than what the socket buffers on both sides hold, and past the point where the sender yields.
    const std::string huge = noise(9 << 20);
};

TEST_F(ChangingFile, TruncatedWhileSentClosesTheConnection) {
    Connection c;
    startSending(c);
    // The header has already promised 9 MiB, and now only 1000 bytes remain to read from.
    ASSERT_EQ(::truncate(notes.at("huge").c_str(), 1000), 0);
    EXPECT_TRUE(c.closedByPeer(5s)) << "the promised length can't be kept: the connection must end";
    // Only that one connection is lost; the server goes on answering others.
    EXPECT_EQ(get("/README").body, readme);
}

TEST_F(ChangingFile, GrownWhileSentSendsExactlyTheLengthPromised) {
    Connection c;
    startSending(c);
    {
        // The block closes the descriptor before the answer is read, so the four extra bytes are
        // in the file while most of it is still to be sent.
        int fd = ::open(notes.at("huge").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "tail", 4), 4);
        ::close(fd);
    }
    Response r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(huge.size()));
    EXPECT_TRUE(r.body == huge) << "the body differs from the file as it was";
    // Any byte sent past the length would be taken for the start of this answer.
    ASSERT_TRUE(c.send("GET /README HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
    Response next = c.read();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, readme);
}

TEST_F(ChangingFile, RangesOfAFileLargerThanTheSocketBuffers) {
    notes.write("huge", huge);
    const struct {
        std::string range;
        // The offset and byte count the range should come to, used to cut the expected piece from
        // huge. An open range runs to the end: 9,437,184 - 4,194,300 = 5,242,884 bytes.
        std::uint64_t start, length;
    } cases[] = {
        {"4194300-", 4194300, huge.size() - 4194300}, // across the point where the sender yields
        {"-5", huge.size() - 5, 5},                   // the last bytes
        {"1-8388609", 1, 8388609},                    // all but a few at each end
    };
    for (const auto &c : cases) {
        Response r = get("/huge", {"Range: bytes=" + c.range});
        EXPECT_EQ(r.status, 206) << c.range;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length)) << c.range;
        EXPECT_TRUE(r.body == huge.substr(c.start, c.length)) << c.range;
    }
}

TEST_F(StaticTest, HeadIsRefusedWith405ForFilesToo) {
    Connection c;
    // Both requests and the GET below share one connection, so a stray byte after one answer would
    // spoil the next.
    for (const char *target : {"/big", "/README"}) {
        ASSERT_TRUE(c.send("HEAD " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
        // true tells read that no body follows, whatever Content-Length says.
        Response r = c.read(true);
        EXPECT_EQ(r.status, 405) << target;
        EXPECT_EQ(r.header("Content-Length"), "0") << target;
    }
    // Whatever a HEAD answer carried after its header would now be read as this answer.
    ASSERT_TRUE(c.send("GET /README HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
    EXPECT_EQ(c.read().body, readme);
}

TEST_F(StaticTest, AnswersKeepTheConnectionUsable) {
    Connection c;
    // Sends one request and reads its answer to the end before the next is sent. Each line in
    // extra brings its own line end; the blank line that closes the header is added here.
    auto ask = [&](const std::string &extra) {
        c.send("GET /README HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + extra + "\r\n");
        return c.read();
    };
    // The answers end in different ways: no body, an empty one, a single range, a multipart body
    // and an error text. If one were longer or shorter than announced, the next status would be
    // read from the wrong place.
    EXPECT_EQ(ask("If-None-Match: *\r\n").status, 304);
    EXPECT_EQ(ask("If-Match: \"x\"\r\n").status, 412);
    EXPECT_EQ(ask("Range: bytes=3-4\r\n").body, "lo");
    EXPECT_EQ(ask("Range: bytes=0-0,2-2\r\n").status, 206);
    EXPECT_EQ(ask("Range: bytes=99-\r\n").status, 416);
    c.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n");
    EXPECT_TRUE(c.read().body == big);
    Response last = ask("");
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.body, readme);
}

} // namespace
