// The server bounded in total, and answers at the edges: idle connections giving way when descriptors run
// short, the status line of every kind of answer, dates that name no day, upgrades below HTTP/1.1.
#include "support/harness.hpp"
#include "support/ws_client.hpp" // upgradeRequest

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;

// The answer's first line, looked at without taking it, so that the answer can still be read whole.
std::string peekStatusLine(const Connection &c) {
    std::string head(256, '\0');
    for (int i = 0; i < 1000; ++i) {
        ssize_t n = ::recv(c.fd(), head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
        std::size_t end = n > 0 ? head.find("\r\n") : std::string::npos;
        if (end != std::string::npos && end < std::size_t(n))
            return head.substr(0, end);
        std::this_thread::sleep_for(5ms);
    }
    return "(no status line)";
}

struct AnswerCase {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    std::string statusLine10; // to the request in HTTP/1.0
    std::string statusLine11;
};

std::ostream &operator<<(std::ostream &os, const AnswerCase &c) {
    return os << c.name;
}

const std::vector<std::string> upgradeHeaders = {"Connection: Upgrade", "Upgrade: websocket",
                                                 "Sec-WebSocket-Version: 13",
                                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};

std::vector<std::string> with(std::vector<std::string> headers, const std::string &extra) {
    headers.push_back(extra);
    return headers;
}

class AnswerTable : public testing::TestWithParam<AnswerCase> {
protected:
    static void SetUpTestSuite() {
        folder = new Folder;
        folder->write("a.md", "# a\n");
        folder->write("a.txt", "text\n");
        folder->makeDir("dir");
        server = new Server(*folder);
    }
    static void TearDownTestSuite() {
        delete server;
        delete folder;
    }
    static Folder *folder;
    static Server *server;
};

Folder *AnswerTable::folder = nullptr;
Server *AnswerTable::server = nullptr;

// Every answer names HTTP/1.1 in its status line; the connection persists as the request's version says.
TEST_P(AnswerTable, NamesHttp11WhateverTheRequestsVersion) {
    ASSERT_TRUE(server->ready());
    const AnswerCase &c = GetParam();
    for (const std::string version : {"HTTP/1.0", "HTTP/1.1"}) {
        std::string raw = c.method + " " + c.target + " " + version + "\r\n";
        bool ownHost = false;
        for (const std::string &line : c.headers) {
            raw += line + "\r\n";
            ownHost = ownHost || line.starts_with("Host:");
        }
        if (!ownHost)
            raw += "Host: 127.0.0.1:8080\r\n";
        Connection connection;
        ASSERT_TRUE(connection.send(raw + "\r\n"));
        EXPECT_EQ(peekStatusLine(connection), version == "HTTP/1.0" ? c.statusLine10 : c.statusLine11)
            << version;
        Response r = connection.read();
        EXPECT_TRUE(r.complete) << version;
        if (version == "HTTP/1.0") {
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_TRUE(connection.closedByPeer()) << "an HTTP/1.0 request without keep-alive ends it";
        }
    }
}

const std::string far = "If-Modified-Since: Thu, 29 Feb 2096 00:00:00 GMT";

INSTANTIATE_TEST_SUITE_P(
    Bounds, AnswerTable,
    testing::Values(
        AnswerCase{"page", "GET", "/a.md", {}, "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
        AnswerCase{"file", "GET", "/a.txt", {}, "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
        AnswerCase{"index", "GET", "/", {}, "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
        AnswerCase{"range",
                   "GET",
                   "/a.txt",
                   {"Range: bytes=1-2"},
                   "HTTP/1.1 206 Partial Content",
                   "HTTP/1.1 206 Partial Content"},
        AnswerCase{"redirect",
                   "GET",
                   "/dir",
                   {},
                   "HTTP/1.1 301 Moved Permanently",
                   "HTTP/1.1 301 Moved Permanently"},
        AnswerCase{
            "notModified", "GET", "/a.txt", {far}, "HTTP/1.1 304 Not Modified", "HTTP/1.1 304 Not Modified"},
        AnswerCase{"invalidPath",
                   "GET",
                   "/%25etc%25passwd",
                   {},
                   "HTTP/1.1 400 Bad Request",
                   "HTTP/1.1 400 Bad Request"},
        AnswerCase{"badTarget", "GET", "/a%zz", {}, "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request"},
        AnswerCase{"otherHost",
                   "GET",
                   "/a.md",
                   {"Host: evil.example"},
                   "HTTP/1.1 403 Forbidden",
                   "HTTP/1.1 403 Forbidden"},
        AnswerCase{"missing", "GET", "/nope", {}, "HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found"},
        AnswerCase{"method",
                   "POST",
                   "/",
                   {"Content-Length: 0"},
                   "HTTP/1.1 405 Method Not Allowed",
                   "HTTP/1.1 405 Method Not Allowed"},
        AnswerCase{"head",
                   "HEAD",
                   "/a.txt",
                   {},
                   "HTTP/1.1 405 Method Not Allowed",
                   "HTTP/1.1 405 Method Not Allowed"},
        AnswerCase{"precondition",
                   "GET",
                   "/a.txt",
                   {"If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT"},
                   "HTTP/1.1 412 Precondition Failed",
                   "HTTP/1.1 412 Precondition Failed"},
        AnswerCase{"bodyTooLarge",
                   "POST",
                   "/",
                   {"Content-Length: 2000000"},
                   "HTTP/1.1 413 Payload Too Large",
                   "HTTP/1.1 413 Payload Too Large"},
        AnswerCase{"uriTooLong",
                   "GET",
                   "//" + std::string(22000, '\xe9'),
                   {},
                   "HTTP/1.1 414 URI Too Long",
                   "HTTP/1.1 414 URI Too Long"},
        AnswerCase{"noOverlap",
                   "GET",
                   "/a.txt",
                   {"Range: bytes=100-200"},
                   "HTTP/1.1 416 Range Not Satisfiable",
                   "HTTP/1.1 416 Range Not Satisfiable"},
        AnswerCase{"headerTooLarge",
                   "GET",
                   "/a.md",
                   {"X-Big: " + std::string(70000, 'x')},
                   "HTTP/1.1 431 Request Header Fields Too Large",
                   "HTTP/1.1 431 Request Header Fields Too Large"},
        // The WebSocket refusals: below HTTP/1.1 every upgrade is refused first, with 400.
        AnswerCase{
            "wsPlainGet", "GET", "/ws/a.md", {}, "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request"},
        AnswerCase{"wsPost", "POST", "/ws/a.md", with(upgradeHeaders, "Content-Length: 0"),
                   "HTTP/1.1 400 Bad Request", "HTTP/1.1 405 Method Not Allowed"},
        AnswerCase{"wsOtherOrigin", "GET", "/ws/a.md", with(upgradeHeaders, "Origin: http://evil.example"),
                   "HTTP/1.1 400 Bad Request", "HTTP/1.1 403 Forbidden"},
        AnswerCase{"wsNoKey",
                   "GET",
                   "/ws/a.md",
                   {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13"},
                   "HTTP/1.1 400 Bad Request",
                   "HTTP/1.1 400 Bad Request"},
        AnswerCase{"wsInvalidPath", "GET", "/ws/..%25a.md", upgradeHeaders, "HTTP/1.1 400 Bad Request",
                   "HTTP/1.1 400 Bad Request"}),
    [](const testing::TestParamInfo<AnswerCase> &info) { return info.param.name; });

// A connection to the server that sends nothing, or -1; system calls alone, so that a forked child may use
// it.
int idleConnection() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8080);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A child process holding `count` idle connections until the pipe it is given closes; its write end of the
// other pipe says how many it opened.
pid_t holdIdleConnections(int count, int &done, int &release) {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::close(hold[1]);
        int opened = 0;
        while (opened < count && idleConnection() >= 0)
            ++opened;
        (void)!::write(report[1], &opened, sizeof opened);
        char byte;
        (void)!::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    done = report[0];
    release = hold[1];
    return pid;
}

// Far more idle connections than the server has descriptors, opened in turn and never sending a byte (half
// of them from a child process: one process may not hold them all): those idle longest are closed to make
// room, so a new GET is still answered, and a live session is kept.
TEST(Bounds, TwentyThousandIdleConnectionsDontKeepOutANewRequest) {
    constexpr int half = 10000;
    Folder f;
    f.write("notes.md", "# notes\n");
    ServerOptions options;
    options.fileLimit = 1024;
    Server s(f, options);
    ASSERT_TRUE(s.ready());
    WsClient live(upgradeRequest("/ws/notes.md"));
    ASSERT_TRUE(live.open());

    auto start = std::chrono::steady_clock::now();
    int done = -1, release = -1;
    pid_t child = holdIdleConnections(half, done, release);
    ASSERT_GT(child, 0);
    int childOpened = 0;
    ASSERT_EQ(::read(done, &childOpened, sizeof childOpened), ssize_t(sizeof childOpened));
    EXPECT_EQ(childOpened, half);
    std::vector<int> idle;
    idle.reserve(half);
    for (int i = 0; i < half; ++i) {
        idle.push_back(idleConnection());
        ASSERT_GE(idle.back(), 0) << "connection " << i;
    }
    auto opened = std::chrono::steady_clock::now();
    Connection c;
    ASSERT_TRUE(c.send("GET /notes.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
    Response r = c.read(false, 5s);
    auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(r.status, 200);
    using std::chrono::milliseconds;
    std::fprintf(stderr, "%d idle connections opened in %lld ms; the GET after them answered in %lld ms\n",
                 2 * half,
                 static_cast<long long>(std::chrono::duration_cast<milliseconds>(opened - start).count()),
                 static_cast<long long>(std::chrono::duration_cast<milliseconds>(answered - opened).count()));

    f.write("notes.md", "# changed\n");
    std::optional<Frame> update = live.readMessage(5s);
    ASSERT_TRUE(update) << "the live session was kept";
    EXPECT_NE(update->payload.find("changed"), std::string::npos);

    for (int fd : idle)
        ::close(fd);
    ::close(release);
    ::close(done);
    ::waitpid(child, nullptr, 0);
}

// The server's peak resident memory so far, in MiB, or -1.
long peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

// A page in full, or the busy answer: 503 with Retry-After, in the plain-text error form.
void expectPageOrBusy(const Response &r, const std::string &fragment) {
    if (r.status == 200) {
        EXPECT_NE(r.body.find(fragment), std::string::npos) << "the whole page";
        return;
    }
    expectPlainError(r, 503, "503 Service Unavailable");
    EXPECT_EQ(r.header("Retry-After"), "2");
}

std::string requestFor(const std::string &target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
}

// The test build's memory budget is 64 MiB and its waits 1.5 s.
class Budget : public testing::Test {
protected:
    void SetUp() override {
        folder.write("small.md", "# small\n");
        folder.write("big.md", bigNote(10'000'000) + "\nthe end\n");
        ServerOptions options;
        options.shortLimits = true;
        server = std::make_unique<Server>(folder, options);
        ASSERT_TRUE(server->ready());
    }
    Folder folder;
    std::unique_ptr<Server> server;
};

// Each conversion of this note needs more than the whole budget: they run one at a time, the others waiting
// for room, and a request that finds none in time is told to come back.
TEST_F(Budget, ConversionsThatNeedMoreThanTheBudgetTakeTurns) {
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(clients.back()->send(requestFor("/big.md")));
    }
    int pages = 0;
    for (auto &c : clients) {
        Response r = c->read(false, 20s);
        ASSERT_TRUE(r.complete);
        expectPageOrBusy(r, "the end");
        pages += r.status == 200 ? 1 : 0;
    }
    EXPECT_GE(pages, 1);
    std::fprintf(stderr,
                 "3 conversions of a 10 MB note under a 64 MiB budget: %d pages, %d busy; peak %ld MiB\n",
                 pages, 3 - pages, peakMiB(server->pid()));
}

// Readers that take no byte of a large page hold its memory until the stall limit ends them: while they
// fill the budget the others wait and are told to come back, and a small note is still served at once.
TEST_F(Budget, StalledReadersOfALargePageDontTakeMoreThanTheBudget) {
    constexpr int readers = 500;
    std::vector<std::unique_ptr<Connection>> stalled;
    for (int i = 0; i < readers; ++i) {
        stalled.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(stalled.back()->connected());
        ASSERT_TRUE(stalled.back()->send(requestFor("/big.md")));
    }
    auto start = std::chrono::steady_clock::now();
    Response small = get("/small.md");
    auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(small.status, 200);
    EXPECT_NE(small.body.find("<h1>small</h1>"), std::string::npos);

    int busy = 0;
    for (auto &c : stalled) {
        Response r = c->read(false, 10s);
        if (!r.complete)
            continue; // a page it stopped reading: the stall limit ended the connection
        expectPageOrBusy(r, "the end");
        busy += r.status == 503 ? 1 : 0;
    }
    EXPECT_GT(busy, 0);
    std::fprintf(
        stderr,
        "%d stalled readers of a 10 MB note under a 64 MiB budget: %d told to come back; a small note "
        "meanwhile in %lld ms; peak %ld MiB\n",
        readers, busy,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(answered - start).count()),
        peakMiB(server->pid()));
}

// An HTTP/1.0 client keeps its connection only when it asks to and the answer says so.
TEST(Bounds, AnHttp10ClientThatAsksKeepsItsConnection) {
    Folder f;
    f.write("a.md", "# a\n");
    f.write("a.txt", "text\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Connection c;
    for (const std::string target : {"/a.md", "/a.txt", "/nope", "/a.md"}) {
        ASSERT_TRUE(c.send("GET " + target + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
        Response r = c.read();
        ASSERT_TRUE(r.complete) << target;
        EXPECT_EQ(r.header("Connection"), "keep-alive") << target;
    }
    ASSERT_TRUE(c.send("GET /a.md HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(c.read().header("Connection"), "close");
    EXPECT_TRUE(c.closedByPeer());
}

TEST(Bounds, ADateThatNamesNoDayIsIgnored) {
    Folder f;
    f.write("a.txt", "text\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    for (const std::string date : {"Sat, 29 Feb 2031 00:00:00 GMT", "Mon, 30 Feb 2099 00:00:00 GMT"})
        EXPECT_EQ(get("/a.txt", {"If-Modified-Since: " + date}).status, 200) << date;
    // a real day long after the file was written still holds the answer back
    EXPECT_EQ(get("/a.txt", {"If-Modified-Since: Thu, 29 Feb 2096 00:00:00 GMT"}).status, 304);
}

TEST(Bounds, AnUpgradeBelowHttp11IsRefused) {
    Folder f;
    f.write("notes.md", "# notes\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    std::string raw = upgradeRequest("/ws/notes.md");
    raw.replace(raw.find("HTTP/1.1"), 8, "HTTP/1.0");
    Response r = request(raw);
    expectPlainError(r, 400, "Bad Request");
    EXPECT_EQ(r.header("Sec-WebSocket-Version"), "13");
}

} // namespace
