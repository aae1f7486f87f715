// The document page and the index page as a browser gets them from the real server.
#include "support/harness.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;
using Lines = std::vector<std::string>;

std::string golden(const std::string &name) {
    std::ifstream in(std::filesystem::path(TW_GOLDEN_DIR) / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every byte but the unreserved ones as a percent escape, so the route variable is exactly `value`.
std::string target(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string t = "/";
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            t += char(c);
        } else {
            t += '%';
            t += hex[c >> 4];
            t += hex[c & 15];
        }
    }
    return t;
}

std::string between(const std::string &text, std::string_view start, std::string_view end) {
    size_t from = text.find(start);
    if (from == std::string::npos)
        return "<missing " + std::string(start) + ">";
    from += start.size();
    return text.substr(from, text.find(end, from) - from);
}

void expectHtmlPage(const Response &r) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    for (const char *name : {"Cache-Control", "ETag", "Last-Modified", "Expires"})
        EXPECT_FALSE(r.header(name)) << name;
}

// The page's content: what lies between the body start tag's blank line and the script.
std::string content(const Response &r) {
    return between(r.body, "<body>\n\n", "\n\n<script>");
}

TEST(DocumentPage, MatchesTheGoldenPage) {
    Folder f;
    f.write("notes.md", "# Hello\n\nSome *text*.\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/notes.md");
    expectHtmlPage(r);
    EXPECT_EQ(r.body, golden("page.html"));
    EXPECT_EQ(requestLines(s), Lines{"notes.md"});
    EXPECT_EQ(s.out(), "");
}

TEST(DocumentPage, EscapesThePathInTitleAndScript) {
    struct Case {
        std::string variable; // the route variable, as decoded from the request
        std::string title;    // as element text
        std::string address;  // inside the script's string
    } cases[] = {
        {"docs%notes.md", "docs/notes.md", "docs\\/notes.md"},
        {"q\"u'o.md", "q&#34;u&#39;o.md", "q\\x22u\\x27o.md"},
        {"<b>.md", "&lt;b&gt;.md", "\\x3cb\\x3e.md"},
        {"a&b+c.md", "a&amp;b&#43;c.md", "a\\x26b\\x2bc.md"},
        {"my notes.md", "my notes.md", "my notes.md"},
        {"caf\xC3\xA9.md", "caf\xC3\xA9.md", "caf\xC3\xA9.md"},
        {"bad\xFF.md", "bad\xFF.md", "bad\xFF.md"}, // not UTF-8: passed on as it is
        {"line\nbreak\t\\.md", "line\nbreak\t\\.md", "line\\nbreak\\t\\\\.md"},
        {"x\xE2\x80\xA8.md", "x\xE2\x80\xA8.md", "x\\u2028.md"},
        // "#" and "?" would end the address's path
        {"a#b?c.md", "a#b?c.md", "a%23b%3Fc.md"},
        {"docs/n#1.md", "docs/n#1.md", "docs\\/n%231.md"},
    };
    Folder f;
    f.write("docs/notes.md", "");
    for (const Case &c : cases)
        if (c.variable.find('%') == std::string::npos)
            f.write(c.variable, "");
    Server s(f);
    ASSERT_TRUE(s.ready());
    for (const Case &c : cases) {
        Response r = get(target(c.variable));
        expectHtmlPage(r);
        EXPECT_EQ(between(r.body, "<title>", "</title>"), c.title) << c.variable;
        EXPECT_EQ(between(r.body, "new WebSocket(\"", "\")"), "ws://127.0.0.1:8080/ws/" + c.address)
            << c.variable;
    }
    EXPECT_EQ(s.out(), "") << "every note exists";
}

TEST(DocumentPage, UnreadableNoteGivesAnEmptyPageAndTwoRedLines) {
    Folder f;
    f.write("locked.md", "# secret\n");
    f.chmod("locked.md", 0);
    f.makeDir("folder.md");
    Server s(f, unprivilegedOptions());
    ASSERT_TRUE(s.ready());
    struct Case {
        std::string path;
        std::string red;
    } cases[] = {
        {"locked.md", "locked.md\nopen locked.md: permission denied\n"},
        {"gone.md", "gone.md\nopen gone.md: no such file or directory\n"},
        {"folder.md", "folder.md\nread folder.md: is a directory\n"},
    };
    std::string red;
    for (const Case &c : cases) {
        Response r = get("/" + c.path);
        expectHtmlPage(r);
        EXPECT_EQ(content(r), "") << c.path;
        EXPECT_NE(r.body.find("/ws/" + c.path + "\""), std::string::npos) << c.path;
        red += c.red;
        EXPECT_EQ(s.out(), red);
    }
    EXPECT_EQ(requestLines(s), (Lines{"locked.md", "gone.md", "folder.md"}));
}

TEST(DocumentPage, TheFirstPieceAfterADotDecidesMarkdown) {
    const std::string note = "# Title\n";
    Folder f;
    for (const char *name :
         {".md", "notes.md.bak", "notes.v2.md", "notes.MD", "README", "old.notes/readme.md"})
        f.write(name, note);
    Server s(f);
    ASSERT_TRUE(s.ready());
    struct Case {
        std::string target;
        bool markdown;
    } cases[] = {
        {"/.md", true},       {"/notes.md.bak", true}, {"/notes.v2.md", false},
        {"/notes.MD", false}, {"/README", false},      {"/old.notes%25readme.md", false},
    };
    for (const Case &c : cases) {
        Response r = get(c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        if (c.markdown) {
            expectHtmlPage(r);
            EXPECT_NE(content(r).find("Title</h1>"), std::string::npos) << c.target;
        } else {
            EXPECT_EQ(r.body, note) << c.target;
        }
    }
    EXPECT_EQ(requestLines(s),
              (Lines{".md", "notes.md.bak", "notes.v2.md", "notes.MD", "README", "old.notes/readme.md"}));
    EXPECT_EQ(s.out(), "");
}

TEST(DocumentPage, MissingPlainFileIsNotFoundSilently) {
    Folder f;
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/README");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(requestLines(s), Lines{"README"});
    EXPECT_EQ(s.out(), "");
}

TEST(DocumentPage, RefusedPathIsLoggedAndNotRead) {
    Folder f;
    f.write("notes.md", "# x\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/..%25notes.md");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "invalid URL path\n");
    EXPECT_EQ(requestLines(s), Lines{"../notes.md"});
    EXPECT_EQ(s.out(), "");
}

// A link is followed while what it reaches lies inside the folder, an absolute one too; one that leads out is
// refused as a path that leaves the folder is, on the page and the file routes alike, and nothing of it is
// read. A link loop and a name too long for the file system are missing notes: red lines, an empty page.
TEST(Links, FollowedInsideRefusedOutside) {
    Folder outside;
    outside.write("secret.md", "# Secret\n");
    outside.write("secret.txt", "secret\n");
    const std::string outsideName = std::filesystem::path(outside.path()).filename().string();
    Folder f;
    f.write("notes.md", "# Notes\n");
    f.write("docs/inner.txt", "inner\n");
    f.symlink("notes.md", "relative.md");
    f.symlink("../notes.md", "docs/up.md");
    f.symlink(f.at("notes.md"), "absolute.md");
    f.symlink(f.at("docs"), "absdir");
    f.symlink("/", "root");
    f.symlink("..", "parent");
    f.symlink(outside.at("secret.md"), "out.md");
    f.symlink(outside.at("secret.txt"), "out.txt");
    f.symlink(outside.path(), "outdir");
    f.symlink("../" + outsideName + "/secret.md", "relout.md");
    f.symlink("loop2.md", "loop.md");
    f.symlink("loop.md", "loop2.md");
    Server s(f);
    ASSERT_TRUE(s.ready());
    const std::string notes = "<h1>Notes</h1>\n";
    std::string tooLong(300, 'n');
    tooLong += ".md";
    struct Case {
        std::string target;
        int status;
        std::string body; // a page's content, or a file's or an error's whole body
    } cases[] = {
        {"/relative.md", 200, notes},
        {"/docs%25up.md", 200, notes},
        {"/absolute.md", 200, notes},
        {"/absdir%25inner.txt", 200, "inner\n"},
        {"/parent%25" + std::filesystem::path(f.path()).filename().string() + "%25notes.md", 200, notes},
        {"/out.md", 400, "invalid URL path\n"},
        {"/out.txt", 400, "invalid URL path\n"},
        {"/outdir/", 400, "invalid URL path\n"},
        {"/relout.md", 400, "invalid URL path\n"},
        {"/parent%25" + outsideName + "%25secret.md", 400, "invalid URL path\n"},
        {"/root%25etc%25hostname", 400, "invalid URL path\n"},
        {"/loop.md", 200, ""},
        {"/" + tooLong, 200, ""},
    };
    for (const Case &c : cases) {
        Response r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.status == 200 && c.target.ends_with(".md") ? content(r) : r.body, c.body) << c.target;
    }
    std::string red = "loop.md\nopen loop.md: too many levels of symbolic links\n";
    red += tooLong + "\nopen " + tooLong + ": file name too long\n";
    EXPECT_EQ(s.out(), red);
}

// The controlling terminal's device number from /proc/PID/stat, 0 for none.
long controllingTerminal(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, parent, group, session;
    long tty = -1;
    fields >> state >> parent >> group >> session >> tty;
    return tty;
}

// Binds a Unix socket at path, as a program that listens on one in the notes folder does.
void bindSocket(const std::string &path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
}

// A note of `size` bytes taking no disk space.
void makeSparse(const Folder &f, std::string_view name, off_t size) {
    f.write(name, "");
    ASSERT_EQ(::truncate(f.at(name).c_str(), size), 0);
}

void expectOrdinaryAnswers(const std::string &note) {
    EXPECT_EQ(content(get("/notes.md")), note);
    EXPECT_EQ(get("/").status, 200);
}

// Files that would block, read a terminal or never end are answered at once with the two red lines and an
// empty page; nothing of them is read, and the rest of the server goes on answering between them.
TEST(DocumentPage, NotesThatArentRegularFilesOrAreTooLargeAreRefusedAtOnce) {
    Folder f;
    const std::string note = "<h1>Note</h1>\n";
    f.write("notes.md", "# Note\n");
    ASSERT_EQ(::mkfifo(f.at("fifo.md").c_str(), 0644), 0);
    makeSparse(f, "sparse.md", off_t(2) << 30);
    bindSocket(f.at("sock.md"));
    // Device nodes in the folder itself, since a link to /dev leads out of it (a terminal is no longer
    // reachable: a pseudo-terminal opens only through its own file system).
    if (!f.device("/dev/zero", "zero.md") || !f.device("/dev/tty", "tty.md"))
        GTEST_SKIP() << "device nodes need root";

    Server s(f);
    ASSERT_TRUE(s.ready());
    struct Case {
        std::string path;
        std::string reason; // the second red line
    } cases[] = {
        {"fifo.md", "read fifo.md: is a named pipe, not a regular file"},
        {"zero.md", "read zero.md: is a character device, not a regular file"},
        // The server has no controlling terminal (it runs in a session of its own).
        {"tty.md", "open tty.md: no such device or address"},
        {"sock.md", "open sock.md: no such device or address"},
        {"sparse.md", "read sparse.md: file too large"},
    };
    std::string red;
    for (const Case &c : cases) {
        Response r = get("/" + c.path);
        expectHtmlPage(r);
        EXPECT_EQ(content(r), "") << c.path;
        red += c.path + "\n" + c.reason + "\n";
        EXPECT_EQ(s.out(), red);
        expectOrdinaryAnswers(note);
    }
    EXPECT_EQ(controllingTerminal(s.pid()), 0) << "opening the terminal must not make it the server's";
}

// Requests for a FIFO never hold a thread: with more of them in flight than there are threads, the index,
// a note small enough to convert inline and one large enough for the worker pool are all answered.
TEST(DocumentPage, ManyRequestsForAFifoHoldNoThread) {
    Folder f;
    f.write("notes.md", "# Note\n");
    std::string large;
    while (large.size() < 600'000)
        large += "A paragraph of a long note.\n\n";
    f.write("large.md", large);
    ASSERT_EQ(::mkfifo(f.at("fifo.md").c_str(), 0644), 0);
    Server s(f);
    ASSERT_TRUE(s.ready());
    std::vector<std::unique_ptr<Connection>> hostile;
    for (unsigned i = 0; i < 4 * std::max(2u, std::thread::hardware_concurrency()); ++i) {
        hostile.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(hostile.back()->send("GET /fifo.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
    }
    expectOrdinaryAnswers("<h1>Note</h1>\n");
    EXPECT_EQ(get("/large.md").status, 200);
    for (auto &c : hostile) {
        Response r = c->read();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(content(r), "");
    }
}

// A FIFO renamed over a small note between any two steps of answering it: every answer is the note or the
// refusal, never a wait, and the server still answers once the race is over.
TEST(DocumentPage, AFifoRenamedOverANoteNeverHoldsTheServer) {
    Folder f;
    f.write("notes.md", "# Note\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        for (int i = 0; i < 20000 && !stop; ++i) {
            if (i % 2 == 0) {
                ::mkfifo(f.at("next").c_str(), 0644);
            } else {
                f.write("next", "# Note\n");
            }
            std::rename(f.at("next").c_str(), f.at("notes.md").c_str());
        }
    });
    for (int i = 0; i < 300; ++i) {
        Response r = get("/notes.md");
        ASSERT_TRUE(r.complete) << "request " << i;
        EXPECT_EQ(r.status, 200);
        std::string c = content(r);
        EXPECT_TRUE(c == "" || c == "<h1>Note</h1>\n") << c;
    }
    stop = true;
    swapper.join();
    // Writing the FIFO would wait for a reader.
    std::filesystem::remove(f.at("notes.md"));
    f.write("notes.md", "# Note\n");
    expectOrdinaryAnswers("<h1>Note</h1>\n");
}

// Whether the answer waiting on c begins with this status line, looked at without reading it.
bool answeredWith(const Connection &c, std::string_view statusLine) {
    std::string head(statusLine.size(), '\0');
    for (int i = 0; i < 200; ++i) {
        ssize_t n = ::recv(c.fd(), head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n == ssize_t(head.size()))
            return head == statusLine;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Whether an update with this fragment arrives; a write seen half done may send an earlier one first.
bool receives(WsClient &ws, std::string_view fragment) {
    for (int i = 0; i < 5; ++i) {
        std::optional<Frame> update = ws.readMessage();
        if (!update || update->payload == fragment)
            return update.has_value();
    }
    return false;
}

std::string rawGet(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
}

// Out of descriptors the file is still there and readable: the note, the index and a static file answer
// 503, and an open page gets no update (an empty one would blank it), until descriptors are free again.
TEST(DocumentPage, WithoutAFreeDescriptorRequestsAre503AndUpdatesAreHeldBack) {
    Folder f;
    f.write("notes.md", "# Note\n");
    f.makeDir("docs");
    // Larger than the sockets' buffers hold, so that a client that doesn't read keeps its file open.
    makeSparse(f, "big", off_t(256) << 20);
    ServerOptions options;
    options.fileLimit = 128;
    Server s(f, options);
    ASSERT_TRUE(s.ready());
    WsClient ws;
    ASSERT_TRUE(ws.open());
    ASSERT_TRUE(ws.sendFrame(Ping, "armed?"));
    ASSERT_TRUE(ws.readFrame());
    // One update first: under UBSan the first check of an object's type takes a descriptor (a pipe), and
    // would report a false fault with none left.
    f.write("notes.md", "# First\n");
    EXPECT_TRUE(receives(ws, "<h1>First</h1>\n"));
    // The write's truncation and its bytes may each have sent one.
    for (int i = 0; i < 5 && ws.readMessage(300ms); ++i) {
    }
    // Each connection here always has a request begun, so that none is idle and given up to make room for
    // others.
    const std::string begun = "GET /big HTTP/1.1\r\n";
    const std::string rest = rawGet("/big").substr(begun.size());
    Connection spare;
    ASSERT_TRUE(spare.send(rawGet("/") + begun));
    ASSERT_EQ(spare.read().status, 200);

    // More connections than the server has descriptors: those it accepts then each open a file they don't
    // read, until no descriptor is left.
    std::vector<std::unique_ptr<Connection>> holders;
    for (int i = 0; i < 160; ++i) {
        holders.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(holders.back()->send(begun));
    }
    std::this_thread::sleep_for(300ms);
    bool ranOut = false;
    for (size_t i = 0; i < holders.size() && !ranOut; ++i) {
        ASSERT_TRUE(holders[i]->send(rest + begun));
        ranOut = answeredWith(*holders[i], "HTTP/1.1 503");
        if (ranOut)
            expectPlainError(holders[i]->read(), 503, "503 Service Unavailable");
    }
    ASSERT_TRUE(ranOut) << "the server never ran out of descriptors";

    // Sent together, so that the connection is never idle between them.
    ASSERT_TRUE(spare.send(rest + rawGet("/notes.md") + rawGet("/") + rawGet("/docs/") + begun));
    for (const char *target : {"/big", "/notes.md", "/", "/docs/"}) {
        SCOPED_TRACE(target);
        expectPlainError(spare.read(), 503, "503 Service Unavailable");
    }
    f.write("notes.md", "# Changed\n");
    EXPECT_TRUE(s.waitForLog("error: open notes.md: too many open files\n")) << s.log();
    EXPECT_EQ(ws.readMessage(300ms), std::nullopt) << "an update without the note";

    holders.clear();
    for (int i = 0; i < 200 && get("/notes.md").status != 200; ++i)
        std::this_thread::sleep_for(10ms);
    f.write("notes.md", "# Again\n");
    EXPECT_TRUE(receives(ws, "<h1>Again</h1>\n"));
    expectOrdinaryAnswers("<h1>Again</h1>\n");
    EXPECT_EQ(s.out(), "") << "nothing failed to read";
}

// One entry of an index: its link's target as written in the page (empty when it has none) and its text.
struct Item {
    std::string href;
    std::string text;
    bool operator==(const Item &) const = default;
};
using Items = std::vector<Item>;

void PrintTo(const Item &item, std::ostream *os) {
    *os << "{" << testing::PrintToString(item.href) << ", " << testing::PrintToString(item.text) << "}";
}

// The list's entries, in order.
Items items(const std::string &page) {
    Items found;
    static constexpr std::string_view open = "\n\t\t<li>", close = "</li>\n\t\t";
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        size_t from = at + open.size();
        std::string item = page.substr(from, page.find(close, from) - from);
        if (!item.starts_with("<a href=\"")) {
            found.push_back({"", item});
            continue;
        }
        size_t quote = item.find('"', 9);
        EXPECT_TRUE(item.substr(quote).starts_with("\">") && item.ends_with("</a>")) << item;
        found.push_back({item.substr(9, quote - 9), item.substr(quote + 2, item.size() - quote - 6)});
    }
    return found;
}

// Entries whose link target is their own text.
Items plain(const Lines &names) {
    Items out;
    for (const std::string &name : names)
        out.push_back({name, name});
    return out;
}

// The target as the browser sends it once the page's character references are read.
std::string unescaped(std::string text) {
    for (auto [from, to] : {std::pair{"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&#34;", "\""},
                            {"&#39;", "'"},
                            {"&#43;", "+"},
                            {"&amp;", "&"}}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::string_view(from).size(), to);
    }
    return text;
}

TEST(IndexPage, MatchesTheGoldenPage) {
    Folder f;
    for (const char *name : {"a.md", "B.md", "docs/b.md", "docs.md"})
        f.write(name, "");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/");
    expectHtmlPage(r);
    EXPECT_EQ(r.body, golden("index.html"));
    EXPECT_EQ(requestLines(s), Lines{});
}

TEST(IndexPage, ListsLinksHiddenAndUnreadableEntriesWithoutEnteringThem) {
    Folder f;
    for (const char *name : {".hidden/.inner", "docs/b.md", "closed/secret.md", "ws/b.md"})
        f.write(name, "");
    f.symlink("docs", "link");
    f.symlink("nowhere", "dangling");
    f.symlink(".", "docs/loop");
    f.chmod("closed", 0);
    Server s(f, unprivilegedOptions());
    ASSERT_TRUE(s.ready());
    Response r = get("/");
    expectHtmlPage(r);
    Items want = plain(
        {"./", ".hidden", ".hidden/.inner", "closed", "dangling", "docs", "docs/b.md", "docs/loop", "link"});
    // "/ws/..." is the live route: the folder named "ws" and its entries are linked in their "%25" form.
    want.insert(want.end(), {{"ws%25", "ws"}, {"ws%25b.md", "ws/b.md"}});
    EXPECT_EQ(items(r.body), want);
    EXPECT_EQ(s.out(), "") << "the index reports nothing";
    expectPlainError(get("/closed/"), 403, "403 Forbidden");
}

TEST(IndexPage, NamesAreShownAsText) {
    Folder f;
    f.write("<b>x.md", "");
    f.write("a&b \"q\" 'x'+.md", "");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/");
    EXPECT_EQ(items(r.body), (Items{{"./", "./"},
                                    {"&lt;b&gt;x.md", "&lt;b&gt;x.md"},
                                    {"a&amp;b%20&#34;q&#34;%20&#39;x&#39;&#43;.md",
                                     "a&amp;b &#34;q&#34; &#39;x&#39;&#43;.md"}}));
}

// Each link names its entry exactly: followed as a browser does, it answers that entry's page or file.
TEST(IndexPage, LinkTargetsNameTheirEntries) {
    struct Case {
        std::string name;
        std::string href; // empty: shown without a link
    } cases[] = {
        {"a b.md", "a%20b.md"},
        {"a#b.md", "a%23b.md"},
        {"why?.md", "why%3F.md"},
        {"caf\xC3\xA9.md", "caf%C3%A9.md"},
        {"tab\there.txt", "tab%09here.txt"},
        {"a:b.md", "a%3Ab.md"}, // would be read as a scheme
        {"back\\slash.txt", "back%5Cslash.txt"},
        {"del\x7f.txt", "del%7F.txt"},
        {"[x]|^.txt", "[x]|^.txt"},
        {"deep/er/still/five/levels.md", "deep/er/still/five/levels.md"},
        {"ws.md", "ws.md"},
        {"100%.md", ""}, // the resolved path would read "%" as "/"
    };
    Folder f;
    for (const Case &c : cases)
        f.write(c.name, "# " + c.name + "\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Items listed = items(get("/").body);
    // No name here holds a byte that element text escapes.
    for (const Case &c : cases) {
        const std::string &text = c.name;
        auto found =
            std::find_if(listed.begin(), listed.end(), [&](const Item &i) { return i.text == text; });
        ASSERT_NE(found, listed.end()) << c.name;
        const std::string href = unescaped(found->href);
        EXPECT_EQ(href, c.href) << c.name;
        if (c.href.empty())
            continue;
        Response r = get("/" + href);
        EXPECT_EQ(r.status, 200) << c.name;
        if (c.name.ends_with(".md"))
            EXPECT_EQ(between(r.body, "<title>", "</title>"), text) << c.name;
        else
            EXPECT_EQ(r.body, "# " + c.name + "\n");
    }
}

TEST(FolderIndex, ListsTheFolderLinkedFromItsOwnPage) {
    Folder f;
    for (const char *name :
         {"docs/b.md", "docs/sub/c.md", "docs/a b.md", "docs.md", "ws/b.md", "ws/sub/c.md"})
        f.write(name, "");
    f.symlink("docs", "link");
    Server s(f);
    ASSERT_TRUE(s.ready());
    const std::pair<std::string, Items> cases[] = {
        {"/docs/",
         {{"./", "./"}, {"a%20b.md", "a b.md"}, {"b.md", "b.md"}, {"sub", "sub"}, {"sub/c.md", "sub/c.md"}}},
        {"/docs/sub/", plain({"./", "c.md"})},
        {"/link/",
         {{"./", "./"}, {"a%20b.md", "a b.md"}, {"b.md", "b.md"}, {"sub", "sub"}, {"sub/c.md", "sub/c.md"}}},
        // the page is "/ws%25", in the root: every link goes through it
        {"/ws%25",
         {{"ws%25", "./"}, {"ws%25b.md", "b.md"}, {"ws%25sub", "sub"}, {"ws%25sub/c.md", "sub/c.md"}}},
        {"/ws%25sub/", plain({"./", "c.md"})},
    };
    for (const auto &[target, want] : cases) {
        Response r = get(target);
        expectHtmlPage(r);
        EXPECT_EQ(between(r.body, "<title>", "</title>"), "dir") << target;
        EXPECT_EQ(items(r.body), want) << target;
    }
    EXPECT_EQ(requestLines(s), (Lines{"docs/", "docs/sub/", "link/", "ws/", "ws/sub/"}));
    EXPECT_EQ(s.out(), "");
}

TEST(FolderIndex, OtherSpellingsRedirectAndWhatIsNoFolderIsRefused) {
    Folder f;
    for (const char *name : {"notes.md", "docs/sub/c.md", "ws/sub/c.md"})
        f.write(name, "");
    Server s(f);
    ASSERT_TRUE(s.ready());
    const std::pair<std::string, std::string> redirects[] = {
        {"/docs", "docs/"},
        {"/docs/sub?x=1", "sub/?x=1"},
        {"/docs%25", "/docs/"},
        {"/docs%25sub%25", "/docs/sub/"},
        {"/docs%25.%25sub%25", "/docs/sub/"},
        {"/ws/", "/ws%25"},
        {"/ws%25sub%25", "/ws%25sub/"},
    };
    for (const auto &[target, location] : redirects) {
        Response r = get(target);
        EXPECT_EQ(r.status, 301) << target;
        EXPECT_EQ(r.header("Location"), location) << target;
    }
    const std::pair<std::string, int> refusals[] = {
        {"/notes.md/", 404}, {"/missing/", 404},          {"/docs/sub/c.md/", 404}, {"/..%25/", 400},
        {"/%25etc%25", 400}, {"/docs%25..%25..%25", 400}, {"/docs%5C..%5C/", 400},
    };
    for (const auto &[target, status] : refusals)
        expectPlainError(get(target), status, status == 400 ? "invalid URL path" : "404 page not found");
}

// A note in a folder answers at its real path as at its "%25" spelling, and its live channel is at
// "/ws/" followed by that path; what leaves the folder stays refused in both spellings.
TEST(NestedPaths, AnswerLikeTheirPercentSpellingAndStayConfined) {
    Folder f;
    f.write("docs/notes.md", "# Nested\n");
    f.write("docs/img/map.png", "\x89PNG\r\n");
    f.write("ws/b.md", "# In ws\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    for (const char *target : {"/docs/notes.md", "/docs%25notes.md"}) {
        Response r = get(target);
        expectHtmlPage(r);
        EXPECT_EQ(content(r), "<h1>Nested</h1>\n") << target;
        EXPECT_EQ(between(r.body, "new WebSocket(\"", "\")"), "ws://127.0.0.1:8080/ws/docs\\/notes.md");
    }
    EXPECT_EQ(get("/docs/img/map.png").body, "\x89PNG\r\n");
    EXPECT_EQ(content(get("/ws%25b.md")), "<h1>In ws</h1>\n");

    WsClient ws(upgradeRequest("/ws/docs/notes.md"));
    ASSERT_TRUE(ws.open());
    ASSERT_TRUE(ws.sendFrame(Ping, "armed?"));
    ASSERT_TRUE(ws.readFrame());
    f.write("docs/notes.md", "# Saved\n");
    EXPECT_TRUE(receives(ws, "<h1>Saved</h1>\n"));

    for (const char *target : {"/..%25x", "/%25etc%25passwd", "/docs/..%25..%25x", "/docs%25..%25..%25x"})
        expectPlainError(get(target), 400, "invalid URL path");
    expectPlainError(request(upgradeRequest("/ws/docs/..%25..%25x")), 400, "invalid URL path");
    // The slash spellings are cleaned first, and the cleaned path stays inside.
    EXPECT_EQ(get("/docs/../../x").header("Location"), "/x");
    EXPECT_EQ(get("//etc/passwd").header("Location"), "/etc/passwd");
    expectPlainError(get("/etc/passwd"), 404, "404 page not found");
}

} // namespace
