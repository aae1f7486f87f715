// The server bounded in total, and answers at the edges: idle connections giving way when descriptors run
// short, the memory budget, the status line of every kind of answer, dates that name no day, upgrades below
// HTTP/1.1.
#include "support/harness.hpp"
#include "support/ws_client.hpp" // upgradeRequest

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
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
        std::this_thread::sleep_for(10ms);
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

// A connection to the server, nothing sent yet, or -1; system calls alone, so that a forked child may use
// it. A receive buffer, when given, is set before connecting, so that the window the server sees is that
// small from the start.
int connectToServer(int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        setReceiveBuffer(fd, receiveBuffer);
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
        while (opened < count && connectToServer() >= 0)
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
        idle.push_back(connectToServer());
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

// The test build's memory budget is 64 MiB, its waits for room 1 s, and a holder of the budget is stalled
// once its peer has taken no byte for 375 ms. A conversion of big.md needs more than the whole budget, so it
// runs only while no other large work is held.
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
// for room, and a request that finds none in time is told to come back. Each client reads as it comes, so
// none is closed as stalled.
TEST_F(Budget, ConversionsThatNeedMoreThanTheBudgetTakeTurns) {
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(clients.back()->send(requestFor("/big.md")));
    }
    std::vector<Response> answers(clients.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < clients.size(); ++i)
        readers.emplace_back([&, i] { answers[i] = clients[i]->read(false, 20s); });
    for (std::thread &reader : readers)
        reader.join();
    int pages = 0;
    for (const Response &r : answers) {
        ASSERT_TRUE(r.complete);
        expectPageOrBusy(r, "the end");
        pages += r.status == 200 ? 1 : 0;
    }
    EXPECT_GE(pages, 1);
    std::fprintf(stderr,
                 "3 conversions of a 10 MB note under a 64 MiB budget: %d pages, %d busy; peak %ld MiB\n",
                 pages, 3 - pages, peakMiB(server->pid()));
}

// Reads a whole answer a little at a time, as a slow but steady reader does, until the connection ends; at
// full speed once `hurry` is set.
std::size_t readSlowly(int fd, const std::atomic<bool> *hurry = nullptr) {
    std::size_t total = 0;
    char chunk[16384];
    while (true) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return total;
        total += std::size_t(n);
        if (hurry == nullptr || !*hurry)
            std::this_thread::sleep_for(10ms);
    }
}

// While a reader that keeps taking bytes holds a large page, a conversion that needs the whole budget finds
// no room: it is told to come back, whatever the request's version, and the reader is not closed for it.
TEST_F(Budget, ABusyBudgetAnswers503WithRetryAfter) {
    Connection holder;
    ASSERT_TRUE(holder.send("GET /big.md HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n"));
    ASSERT_EQ(peekStatusLine(holder), "HTTP/1.1 200 OK");
    std::atomic<bool> hurry = false;
    std::size_t taken = 0;
    std::thread reader([&] { taken = readSlowly(holder.fd(), &hurry); });

    for (const std::string version : {"HTTP/1.0", "HTTP/1.1"}) {
        Connection c;
        ASSERT_TRUE(c.send("GET /big.md " + version + "\r\nHost: 127.0.0.1:8080\r\n\r\n"));
        EXPECT_EQ(peekStatusLine(c), "HTTP/1.1 503 Service Unavailable") << version;
        Response r = c.read();
        ASSERT_TRUE(r.complete) << version;
        expectPlainError(r, 503, "503 Service Unavailable");
        EXPECT_EQ(r.header("Retry-After"), "2") << version;
        if (version == "HTTP/1.0") {
            EXPECT_EQ(r.header("Connection"), "close");
        }
    }
    hurry = true;
    reader.join();
    EXPECT_GT(taken, std::size_t(10'000'000)) << "the steady reader got its whole page";
}

// A connection whose receive buffer is as small as the system allows, having asked for `target` (to be closed
// after the answer), or -1: a reader that takes no byte holds its answer after a few kilobytes.
int stalledReader(const std::string &target) {
    int fd = connectToServer(4096);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n";
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The status code at the head of what has arrived on `fd` (0 if nothing came), looked at without taking it.
int peekStatus(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char head[13] = {};
    while (::recv(fd, head, 12, MSG_PEEK | MSG_DONTWAIT) < 12 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    return std::string_view(head).starts_with("HTTP/1.1 ") ? std::atoi(head + 9) : 0;
}

// Whether the server ends the connection within `timeout`, what it sent before read and dropped.
bool endsWithin(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0)
            return true;
    }
    return false;
}

// Readers that take no byte of a large page hold its memory. While they fill the budget, those that have
// taken nothing for longest are closed to make room, so that more of them get their page than one at a
// time, a new request for the page after them all is served, and a small note is served at once meanwhile.
TEST_F(Budget, StalledReadersAreClosedToMakeRoom) {
    constexpr int readers = 500;
    std::vector<int> stalled;
    for (int i = 0; i < readers; ++i) {
        stalled.push_back(stalledReader("/big.md"));
        ASSERT_GE(stalled.back(), 0) << "reader " << i;
    }
    auto start = std::chrono::steady_clock::now();
    Response small = get("/small.md");
    auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(small.status, 200);
    EXPECT_NE(small.body.find("<h1>small</h1>"), std::string::npos);

    int pages = 0, busy = 0;
    for (int fd : stalled) {
        int status = peekStatus(fd, 20s);
        pages += status == 200 ? 1 : 0;
        busy += status == 503 ? 1 : 0;
    }
    EXPECT_EQ(pages + busy, readers) << "every reader is answered";

    // One more gets the page and stalls at once; a new request waits less than the stall limit would leave
    // that reader, and is served after it all the same.
    int last = stalledReader("/big.md");
    ASSERT_GE(last, 0);
    EXPECT_EQ(peekStatus(last, 20s), 200) << "the readers before it gave way";
    Connection next;
    ASSERT_TRUE(next.send(requestFor("/big.md")));
    Response r = next.read(false, 20s);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("the end"), std::string::npos) << "the whole page";
    EXPECT_TRUE(endsWithin(last, 5s)) << "the stalled reader was closed";
    std::fprintf(
        stderr,
        "%d stalled readers of a 10 MB note under a 64 MiB budget: %d pages, %d told to come back; a small "
        "note meanwhile in %lld ms; peak %ld MiB\n",
        readers, pages, busy,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(answered - start).count()),
        peakMiB(server->pid()));
    for (int fd : stalled)
        ::close(fd);
    ::close(last);
}

// An index page counts too: while a slow reader takes a large one (more than the system buffers for it), a
// conversion that needs the whole budget finds no room.
TEST_F(Budget, AnIndexPageCounts) {
    for (int i = 0; i < 40000; ++i)
        folder.write("a-note-whose-name-is-long-enough-to-fill-an-index-" + std::to_string(i) + ".txt", "");
    int slow = stalledReader("/");
    ASSERT_GE(slow, 0);
    ASSERT_EQ(peekStatus(slow, 20s), 200);
    std::atomic<bool> hurry = false;
    std::size_t taken = 0;
    std::thread reader([&] { taken = readSlowly(slow, &hurry); });
    Response r = get("/big.md");
    hurry = true;
    reader.join();
    EXPECT_EQ(r.status, 503);
    EXPECT_GT(taken, std::size_t(5) << 20) << "the slow reader got its whole index";
    ::close(slow);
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
