// The server core and the router as clients meet them: start-up, redirects, 404 and 405, keep-alive, and
// requests that are malformed, oversized, abandoned or many at once, and the threads that serve them.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
using Lines = std::vector<std::string>;

// Tests compare the whole log with these lines, so a single extra line, such as a path logged by a
// handler, makes the comparison fail.
const Lines startUp = {"tarnwick web server running", "port: 8080"};

// Each test gets its own folder and its own server process. The port is fixed at 8080, so two of
// these tests can't run at the same time.
class ServerTest : public testing::Test {
protected:
    // The members are built before SetUp runs, so the note is written into a folder that was
    // already handed to the server. Waiting for the port line keeps later log comparisons from
    // racing with start-up output.
    void SetUp() override {
        notes.write("notes.md", "# Notes\n");
        ASSERT_TRUE(server.ready()) << server.log();
        ASSERT_TRUE(server.waitForLog("port: 8080\n"));
    }
    // Checked after every test of the fixture, so a server that gave the right answers and then
    // died still fails the test.
    void TearDown() override { EXPECT_TRUE(server.running()) << "the server ended:\n" << server.log(); }

    // Must be declared before the server: members are built in this order and destroyed in
    // reverse, so the folder exists before the server gets it and outlives it.
    Folder notes;
    Server server{notes};
};

// The target goes in exactly as given, with no escaping or cleaning, which lets tests send paths a
// normal client would tidy first. Each header in `extra` must bring its own CRLF, because the
// blank line that ends the block follows directly. A body is appended by the caller.
std::string rawGet(std::string_view target, std::string_view extra = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + std::string(extra) +
           "\r\n";
}

TEST_F(ServerTest, PrintsTheTwoStartUpLines) {
    EXPECT_EQ(logLines(server.log()), startUp);
}

TEST(StartUp, TakenPortGivesAFatalLineAndStatusOne) {
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets this bind succeed while connections of earlier tests on port 8080 still
    // linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8080);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << "port 8080 is in use";
    // Listening matters: on Linux two sockets that both set SO_REUSEADDR may bind the same port as
    // long as neither listens, so a bound socket alone might not produce the conflict.
    ASSERT_EQ(::listen(holder, 1), 0);

    Folder notes;
    ServerOptions options;
    options.portMayBeTaken = true;
    Server server(notes, options);
    EXPECT_EQ(server.waitExit(), 1);
    // The start-up lines are expected here as well: they are printed even when the bind fails, and
    // the error comes third.
    Lines want = startUp;
    want.push_back("listen tcp :8080: bind: address already in use");
    EXPECT_EQ(logLines(server.log()), want);
    ::close(holder);
}

TEST_F(ServerTest, RedirectsToTheCleanedPathKeepingTheQuery) {
    // Only the path is cleaned. The query keeps its bytes, so `%41` isn't turned into `A`; `..`
    // can't climb above the root; a trailing slash survives; and escapes stay escaped, so `%25`
    // and `%3F` come back as they were sent.
    const std::pair<std::string, std::string> cases[] = {
        {"//notes.md", "/notes.md"},
        {"/a/./b?x=1&y=%41", "/a/b?x=1&y=%41"},
        {"/a/../..", "/"},
        {"/docs//notes.md/", "/docs/notes.md/"},
        {"http://elsewhere.example/x//y?q", "/x/y?q"}, // absolute form: the host is not repeated
        {"/a%0D%0ASet-Cookie:%20x//b", "/a%0D%0ASet-Cookie:%20x/b"},
        {"/100%25//%3F", "/100%25/%3F"},
    };
    for (const auto &[target, location] : cases) {
        Response r = request(rawGet(target, "Connection: close\r\n"));
        EXPECT_EQ(r.status, 301) << target;
        EXPECT_EQ(r.header("Location"), location) << target;
        // If `%0D%0A` were decoded into the Location value, the rest of the path would start a
        // header line of its own, and this count would be 1.
        EXPECT_EQ(r.count("Set-Cookie"), 0u) << target;
        EXPECT_EQ(r.body, "") << target;
    }
    EXPECT_EQ(logLines(server.log()), startUp) << "no handler runs for a redirect";
}

std::string thisMachine() {
    // The buffer starts as zeros and the call is given one byte less than its size, so the name
    // ends in a NUL even if it was cut. If the call fails, the result is an empty string, which
    // callers have to rule out.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

std::string upperCase(std::string s) {
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char first.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The host goes in unchecked, so it may be malformed or empty; an empty one still sends a Host
// header, just without a value. The connection is asked to close after the one answer.
std::string withHost(std::string_view target, std::string_view host) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nConnection: close\r\n\r\n";
}

TEST_F(ServerTest, ServesTheNamesOfThisMachineWithAnyPortAndCase) {
    const std::string machine = thisMachine();
    // With an empty name the cases built from it below would turn into `:1` and `.local`, which
    // test something else.
    ASSERT_FALSE(machine.empty());
    for (const std::string &host : std::vector<std::string>{
             "127.0.0.1:8080", "127.0.0.1", "10.1.2.3:80", "[::1]:8080", "[::1]", "[fe80::1]:8080",
             "localhost", "LocalHost:8080", "localhost:", "notes.localhost:9", "A.B.LOCALHOST", machine,
             upperCase(machine) + ":1", machine + ".local", machine + ".LOCAL:8080"}) {
        Response r = request(withHost("/notes.md", host));
        EXPECT_EQ(r.status, 200) << host;
        EXPECT_NE(r.body.find("Notes"), std::string::npos) << host;
    }
}

TEST_F(ServerTest, RefusesOtherNamesWith403BeforeRouting) {
    const std::string machine = thisMachine();
    // Mostly near misses of accepted names: an accepted name as a prefix or in the middle, a
    // trailing or leading dot, IPv6 without its brackets or with text after them, a port that
    // isn't a number, and the short address form `127.1`. An empty Host value gets 403, while a
    // missing header gets 400 in a later test.
    for (const std::string &host : std::vector<std::string>{
             "evil.example", "evil.example:8080", "EVIL.EXAMPLE", "localhost.evil.example",
             "127.0.0.1.evil.example", "evil.localhost.example", ".localhost", "localhost.", "local", "::1",
             "[::1", "[::1]x", "[zz]:80", "127.0.0.1:80a", "127.0.0.1:8080:8080", "127.1", "",
             machine + ".evil.example", machine + "x"}) {
        Connection c;
        ASSERT_TRUE(c.send(withHost("/notes.md", host)));
        expectPlainError(c.read(), 403, "403 host not allowed");
        // The close comes from the `Connection: close` that withHost sends, not from the refusal;
        // the next test shows that a refusal alone keeps the connection.
        EXPECT_TRUE(c.closedByPeer()) << host;
    }
    // Nothing is routed, read or logged for them: not a redirect, not the WebSocket, not the index.
    for (std::string target : {"//notes.md", "/ws/notes.md", "/", "/docs/x"})
        expectPlainError(request(withHost(target, "evil.example:8080")), 403, "403 host not allowed");
    EXPECT_EQ(logLines(server.log()), startUp);
}

TEST_F(ServerTest, KeepsTheConnectionAfterARefusedHost) {
    Connection c;
    // Both requests go out in one write, so the second may already be buffered when the first is
    // refused and must not be dropped with it.
    ASSERT_TRUE(c.send("GET /notes.md HTTP/1.1\r\nHost: evil.example\r\n\r\n" + rawGet("/notes.md")));
    expectPlainError(c.read(), 403, "403 host not allowed");
    EXPECT_EQ(c.read().status, 200);
}

// A request the server can't take: 400 in the plain-text form, then the connection is closed.
void expectBadRequestAndClose(const std::string &raw) {
    Connection c;
    // A failed ASSERT returns from this helper only, so the calling test goes on with its next
    // case.
    ASSERT_TRUE(c.send(raw)) << raw;
    expectPlainError(c.read(), 400, "400 Bad Request");
    EXPECT_TRUE(c.closedByPeer()) << raw;
}

TEST_F(ServerTest, HostMissingFromHttp11OrGivenTwiceIs400AndCloses) {
    // Two Host headers are refused even when their values agree, when the names differ only in
    // case, and under HTTP/1.0, where the header may be left out.
    for (std::string raw : {"GET /notes.md HTTP/1.1\r\n\r\n",
                            "GET /notes.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nHost: 127.0.0.1:8080\r\n\r\n",
                            "GET /notes.md HTTP/1.1\r\nHost: localhost\r\nhost: evil.example\r\n\r\n",
                            "GET /notes.md HTTP/1.0\r\nHost: localhost\r\nHost: localhost\r\n\r\n"}) {
        expectBadRequestAndClose(raw);
    }
    Response old = request("GET /notes.md HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.status, 200) << "HTTP/1.0 has no Host to insist on";
    // HTTP/1.0 may omit Host, but a Host that is sent is still checked against the accepted names.
    EXPECT_EQ(request("GET /notes.md HTTP/1.0\r\nHost: evil.example\r\n\r\n").status, 403);
}

TEST_F(ServerTest, RedirectsNeverLeaveTheSite) {
    // The C++ literal holds two backslashes, so this directory matches the request
    // `/%5C%5Cevil.example` below.
    notes.makeDir("\\\\evil.example");
    notes.makeDir("https:evil.example");
    // Browsers treat a backslash in a web address like a slash, so a bare `/\evil.example` would
    // lead to another host; it has to stay `%5C`. The colon is escaped for a similar reason: a
    // relative Location starting with `https:` would be read as a scheme. In the third case `%2e`
    // decodes to a dot segment and is dropped, and `%5c` comes back in upper case.
    const std::pair<std::string, std::string> cases[] = {
        {"//%5Cevil.example", "/%5Cevil.example"},
        {"/./%5Cevil.example", "/%5Cevil.example"},
        {"/%2e/%5cevil.example?q=1", "/%5Cevil.example?q=1"},
        {"/%5C%5Cevil.example", "%5C%5Cevil.example/"}, // the directory: relative, and still a path
        {"/https:evil.example", "https%3Aevil.example/"},
    };
    for (const auto &[target, location] : cases) {
        Response r = request(rawGet(target, "Connection: close\r\n"));
        EXPECT_EQ(r.status, 301) << target;
        EXPECT_EQ(r.header("Location"), location) << target;
    }
}

TEST_F(ServerTest, ALocationTooLongForAHeaderFieldIs414) {
    // Each byte above 0x7F takes three in the Location: 22,000 of them are past what a field can carry.
    Connection c;
    // The raw target is 22,002 bytes, well within the 64 KiB allowed for a header block, so the
    // request itself is acceptable. Only the cleaned and escaped Location, 1 + 3 × 22,000 = 66,001
    // characters, is too long.
    ASSERT_TRUE(c.send(rawGet("//" + std::string(22000, '\xe9'))));
    expectPlainError(c.read(), 414, "414 URI Too Long");
    ASSERT_TRUE(c.send(rawGet("//notes.md")));
    EXPECT_EQ(c.read().header("Location"), "/notes.md") << "the connection goes on";
}

TEST_F(ServerTest, ATransferCodingOtherThanChunkedLastIs400AndCloses) {
    // This follows each refused header block. If the server misjudged where the body ends and
    // routed it, the double slash would earn a 301, easily told from the expected answers.
    const std::string second = "GET //smuggled HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (std::string codings :
         {"Transfer-Encoding: xchunked\r\n", "Transfer-Encoding: chunked, gzip\r\n",
          "Transfer-Encoding: gzip\r\n", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
          "Transfer-Encoding: chunked, chunked\r\n"}) {
        Connection c;
        ASSERT_TRUE(c.send(rawGet("/docs/a", codings) + second));
        expectPlainError(c.read(), 400, "400 Bad Request");
        EXPECT_TRUE(c.closedByPeer()) << codings << ": the body was never taken for a request";
    }
    // Chunked as the final coding is enough to find the end of the body, whether the codings share
    // one header or are spread over two, and in any letter case. The body `abc` isn't valid gzip,
    // so a 404 also shows that it isn't unpacked first.
    for (std::string codings : {"Transfer-Encoding: gzip, chunked\r\n",
                                "Transfer-Encoding: gzip\r\nTransfer-Encoding: CHUNKED\r\n"}) {
        Connection c;
        // The second request proves the framing: it gets its own 404 only if exactly the chunked
        // body was consumed before it.
        ASSERT_TRUE(c.send(rawGet("/docs/a", codings) + "3\r\nabc\r\n0\r\n\r\n" + rawGet("/docs/b")));
        EXPECT_EQ(c.read().status, 404) << codings;
        EXPECT_EQ(c.read().status, 404) << codings;
    }
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
    Connection c;
    ASSERT_TRUE(c.send(rawGet("/docs/a", "Expect: 100-continue\r\nContent-Length: 3\r\n")));
    // The client holds its body back until it sees this answer. A server that waited for the body
    // first would leave both sides waiting, which the two-second bound turns into a failure.
    Response interim = c.read(false, 2s);
    ASSERT_TRUE(interim.complete) << "no answer while the client waits for one";
    EXPECT_EQ(interim.status, 100);
    ASSERT_TRUE(c.send("abc"));
    expectPlainError(c.read(), 404, "404 page not found");
    // Without a body to wait for, the final answer comes at once and alone.
    ASSERT_TRUE(c.send(rawGet("/docs/b", "Expect: 100-Continue\r\n") + rawGet("/docs/c")));
    // A needless interim answer would be read here as status 100 instead of 404.
    EXPECT_EQ(c.read().status, 404);
    EXPECT_EQ(c.read().status, 404);
}

TEST_F(ServerTest, ChunkLinesNotEndedByCrLfAre400NeverAStall) {
    // In each case one CRLF is replaced by a bare LF, at a different place: after the chunk size,
    // after the data, after the last chunk's size, on the closing blank line, and after a trailer
    // line.
    for (std::string body : {"3\nabc\r\n0\r\n\r\n", "3\r\nabc\n0\r\n\r\n", "3\r\nabc\r\n0\n\r\n",
                             "3\r\nabc\r\n0\r\n\n", "3\r\nabc\r\n0\r\nX-Trailer: 1\n\r\n"}) {
        Connection c;
        ASSERT_TRUE(c.send(rawGet("/docs/a", "Transfer-Encoding: chunked\r\n") + body));
        // The time bound turns a server that waits for more bytes into a failed assertion on
        // `complete`.
        Response r = c.read(false, 3s);
        ASSERT_TRUE(r.complete) << body;
        expectPlainError(r, 400, "400 Bad Request");
        EXPECT_TRUE(c.closedByPeer()) << body;
    }
    // Data holding LF is data.
    Connection c;
    // The size 3 covers `a`, LF and `b`, so the parser has to count bytes here and not look for a
    // line end.
    ASSERT_TRUE(c.send(rawGet("/docs/a", "Transfer-Encoding: chunked\r\n") + "3\r\na\nb\r\n0\r\n\r\n"));
    EXPECT_EQ(c.read().status, 404);
}

// Every GET path but "/" reaches a handler now; one that names nothing is its 404, after its log line.
TEST_F(ServerTest, PathsThatNameNothingAre404) {
    for (std::string target : {"/docs/x", "/notes.md/", "/ws/"})
        expectPlainError(get(target), 404, "404 page not found");
    Lines want = startUp;
    // The paths are logged without their leading slash, in the order of the requests; a trailing
    // slash is kept.
    want.insert(want.end(), {"docs/x", "notes.md/", "ws/"});
    EXPECT_EQ(logLines(server.log()), want);
}

TEST_F(ServerTest, OtherMethodsAre405WithAnEmptyBodyAndNoHeadersOfTheirOwn) {
    Connection c;
    // The three body bytes have to be consumed although the method is refused; otherwise `abc`
    // would stick to the front of the HEAD request that follows.
    ASSERT_TRUE(c.send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc"));
    Response post = c.read();
    ASSERT_TRUE(c.send("HEAD /notes.md HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    // The argument `true` marks an answer to HEAD, which ends with its header block whatever
    // length the headers give.
    Response head = c.read(true);
    // Whatever a HEAD answer carried after its header would now be read as the next response.
    ASSERT_TRUE(c.send("HEAD /docs/x HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    Response headMissing = c.read(true);
    ASSERT_TRUE(c.send(rawGet("/docs/x")));
    Response after = c.read();

    for (const Response *r : {&post, &head, &headMissing}) {
        EXPECT_EQ(r->status, 405);
        EXPECT_EQ(r->body, "");
        EXPECT_FALSE(r->header("Content-Type"));
        EXPECT_FALSE(r->header("Allow"));
    }
    expectPlainError(after, 404, "404 page not found");
}

TEST_F(ServerTest, KeepsTheConnectionForTheNextRequest) {
    Connection c;
    ASSERT_TRUE(c.send(rawGet("//notes.md")));
    EXPECT_EQ(c.read().status, 301);
    ASSERT_TRUE(c.send(rawGet("/docs/x")));
    expectPlainError(c.read(), 404, "404 page not found");
    // Two pipelined at once are answered in order.
    ASSERT_TRUE(c.send(rawGet("//a") + rawGet("/b/c")));
    EXPECT_EQ(c.read().header("Location"), "/a");
    EXPECT_EQ(c.read().status, 404);
    EXPECT_FALSE(c.closedByPeer(200ms));
}

TEST_F(ServerTest, RefusesWhatCannotBeReadWith400AndCloses) {
    for (std::string raw :
         {"GARBAGE\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n", "GET / HTTP/x.1\r\n\r\n", "GET /notes.md\r\n\r\n",
          "GET /%zz HTTP/1.1\r\n\r\n", "GET /a%4 HTTP/1.1\r\n\r\n", "GET /%2 HTTP/1.1\r\n\r\n",
          "OPTIONS * HTTP/1.1\r\n\r\n", "GET notes.md HTTP/1.1\r\n\r\n",
          "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
          // Bodies whose length two headers tell differently.
          "GET / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
          "GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef"}) {
        expectBadRequestAndClose(raw);
    }
}

// Header lines of `bytes` each, named X-Bulk-0, X-Bulk-1 and so on.
std::string bulkyHeaders(int count, std::size_t bytes = 20000) {
    // Each line adds 12 bytes to the value for a one-digit index: ten for the name, colon and
    // space, two for CRLF. The totals in the tests below depend on this.
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Bulk-" + std::to_string(i) + ": " + std::string(bytes, 'a') + "\r\n";
    return lines;
}

TEST_F(ServerTest, AcceptsHeaderBlocksUpTo64KiB) {
    // Both blocks stay under 65,536 bytes. The request line, Host and final blank line take 46
    // bytes, so three fields make 60,082, and the single long one makes 65,058, within 500 bytes
    // of the limit.
    for (std::string extra : {bulkyHeaders(3), bulkyHeaders(1, 65000)}) {
        Connection c;
        ASSERT_TRUE(c.send(rawGet("/docs/x", extra)));
        expectPlainError(c.read(), 404, "404 page not found");
        EXPECT_FALSE(c.closedByPeer(200ms));
    }
}

TEST_F(ServerTest, AnswersLargerHeaderBlocksWith431AndCloses) {
    // The smallest of these is four fields, 80,094 bytes in all. The largest is close to a
    // million, so the limit is passed long before the block ends.
    for (std::string extra : {bulkyHeaders(4), bulkyHeaders(16, 60000), bulkyHeaders(1, 100000)}) {
        Connection c;
        ASSERT_TRUE(c.send(rawGet("/docs/x", extra)));
        // On Linux, closing a socket with unread input sends a reset that can destroy an answer
        // still on its way, so reading the complete 431 after this much input is a check of its
        // own.
        expectPlainError(c.read(), 431, "431 Request Header Fields Too Large");
        EXPECT_TRUE(c.closedByPeer());
    }
}

TEST_F(ServerTest, ABodyWithGetIsNeverTakenForTheNextRequest) {
    const std::string smuggled = "GET //smuggled HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // Chunk sizes are written in hexadecimal: the 44 bytes of the inner request become `2c`.
    const std::string hex = [&] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%zx", smuggled.size());
        return std::string(buf);
    }();
    for (std::string first :
         {rawGet("/docs/a", "Content-Length: " + std::to_string(smuggled.size()) + "\r\n") + smuggled,
          rawGet("/docs/a", "Transfer-Encoding: chunked\r\n") + hex + "\r\n" + smuggled + "\r\n0\r\n\r\n"}) {
        Connection c;
        ASSERT_TRUE(c.send(first + rawGet("/docs/b", "Connection: close\r\n")));
        // Had the body been taken for a request, its double slash would have produced a 301 as the
        // second answer, and the close would not follow it directly.
        EXPECT_EQ(c.read().status, 404);
        EXPECT_EQ(c.read().status, 404);
        EXPECT_TRUE(c.closedByPeer());
    }
}

TEST_F(ServerTest, ABodyOverOneMebibyteIsRefusedWith413) {
    Connection c;
    // The declared length is already above 1,048,576, so the server can tell from the header alone
    // that the body is too big.
    ASSERT_TRUE(c.send(rawGet("/docs/a", "Content-Length: 2000000\r\n") + std::string(2000000, 'b')));
    expectPlainError(c.read(), 413, "413 Request Entity Too Large");
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(ServerTest, AClientVanishingEndsOnlyItsOwnConnection) {
    // Many long names swell the index page, so that the hundred unread copies requested below are
    // a lot of output to write.
    for (int i = 0; i < 300; ++i)
        notes.write("file-" + std::to_string(i) + "-with-a-longish-name.md", "x");
    for (std::string partial : {std::string("GET /notes.md HTTP/1.1\r\nHo"),
                                rawGet("/docs/a", "Content-Length: 100\r\n") + "abc"}) {
        // The connection closes at the end of each loop pass, once in the middle of a header name
        // and once after 3 of 100 promised body bytes.
        Connection c;
        ASSERT_TRUE(c.send(partial));
    }
    {
        // Many index pages asked for and none read: the server's writes fail part-way.
        Connection c;
        std::string many;
        for (int i = 0; i < 100; ++i)
            many += rawGet("/");
        ASSERT_TRUE(c.send(many));
        // Lingering for zero seconds makes the close send a reset and discard queued data, instead
        // of ending the connection in order. Writing to a reset socket can raise SIGPIPE, which
        // ends a process that doesn't suppress it, hence the requests that follow.
        linger reset{1, 0};
        ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    expectPlainError(get("/docs/x"), 404, "404 page not found");
    EXPECT_EQ(get("/").status, 200);
}

TEST_F(ServerTest, AnswersWhileThousandsOfConnectionsIdle) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // This raises the test's own limit, since it needs a descriptor per connection. The fixture's
    // server is already running as a separate process, so its limit isn't affected.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 2100u) << "too few file descriptors for this test";

    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
        // Odd indexes have begun a request and even ones have sent nothing; the checks after the
        // loop pick their indexes by this.
        if (i % 2 == 1) {
            ASSERT_TRUE(idle.back()->send("GET /docs/x HTTP/1.1\r\n")); // a request begun, never finished
        }
    }
    for (int i = 0; i < 20; ++i)
        expectPlainError(get("/docs/x"), 404, "404 page not found");
    // The idle ones were kept all along and still answer; the begun requests can still be finished.
    for (int i : {0, 998}) {
        // Even indexes, so a whole request is sent on a connection that was silent until now.
        ASSERT_TRUE(idle[i]->send(rawGet("//a")));
        EXPECT_EQ(idle[i]->read().status, 301) << "connection " << i;
    }
    for (int i : {999, 1999}) {
        // Odd indexes: these lines complete the block whose request line was sent in the loop
        // above.
        ASSERT_TRUE(idle[i]->send("Host: localhost\r\n\r\n"));
        EXPECT_EQ(idle[i]->read().status, 404) << "connection " << i;
    }
}

TEST(Descriptors, RunningOutOfThemOnlyDelaysNewConnections) {
    Folder notes;
    ServerOptions options;
    options.fileLimit = 128;
    Server server(notes, options);
    ASSERT_TRUE(server.ready()) << server.log();

    // More connections than the server may open files: the last ones wait in the backlog until
    // answered ones are closed.
    std::vector<std::unique_ptr<Connection>> clients;
    // Each connect can succeed without the server accepting it, because the kernel completes the
    // handshake for connections in the backlog.
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(clients.back()->send(rawGet("/docs/x")));
    }
    size_t answered = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (answered < clients.size() && std::chrono::steady_clock::now() < deadline) {
        for (auto &c : clients) {
            // An answered client was closed below, and skipping it keeps it from being counted
            // twice.
            if (!c->connected())
                continue;
            // The wait is short because a client still in the backlog has nothing to read;
            // lingering on it would delay closing the answered ones. An incomplete read is tried
            // again on a later pass.
            Response r = c->read(false, 10ms);
            if (!r.complete)
                continue;
            EXPECT_EQ(r.status, 404);
            // Closing lets the server release its descriptor for this client, which makes room for
            // one still waiting.
            c->close();
            ++answered;
        }
    }
    EXPECT_EQ(answered, clients.size());
    EXPECT_TRUE(server.running()) << server.log();
    expectPlainError(get("/docs/x"), 404, "404 page not found");
}

// Under a low limit of open files more clients than it has descriptors for, sending nothing: those idle
// longest are closed, oldest first, to make room for a new one, whose request is answered in full (its file
// opened from the reserve); a connection with a request begun is not idle and is kept.
TEST(Descriptors, IdleConnectionsGiveWayOldestFirst) {
    Folder notes;
    notes.write("notes.md", "# Notes\n");
    ServerOptions options;
    // With the two connections below and the 300 idle ones, 302 clients compete for fewer than 256
    // descriptors, since the server needs some for itself.
    options.fileLimit = 256;
    options.cores = 1; // connections then wait in the order they came, which is what the test names
    Server server(notes, options);
    ASSERT_TRUE(server.ready()) << server.log();
    // Its one request is finished, so from then on it counts as idle, and it has been so longer
    // than any connection in the loop.
    Connection first;
    ASSERT_TRUE(first.send(rawGet("/notes.md")));
    ASSERT_EQ(first.read().status, 200);
    // Older than all 300 idle connections, so going by age alone it would be among the first to be
    // closed.
    Connection begun;
    ASSERT_TRUE(begun.send("GET /notes.md HTTP/1.1\r\n"));

    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
    }
    Connection &last = *idle.back();
    ASSERT_TRUE(last.send(rawGet("/notes.md")));
    Response late = last.read();
    EXPECT_EQ(late.status, 200);
    // The heading comes from the note itself, so the server could still open a file while
    // connections held its descriptors.
    EXPECT_NE(late.body.find("Notes</h1>"), std::string::npos);
    EXPECT_TRUE(first.closedByPeer()) << "the oldest idle connection";
    EXPECT_TRUE(idle.front()->closedByPeer());
    // The connection opened just before the last one, so nearly the youngest of those that have
    // sent nothing.
    Connection &recent = *idle[idle.size() - 2];
    ASSERT_TRUE(recent.send(rawGet("/")));
    EXPECT_EQ(recent.read().status, 200) << "a recent idle connection is kept while there is room";
    ASSERT_TRUE(begun.send("Host: 127.0.0.1:8080\r\n\r\n"));
    EXPECT_EQ(begun.read().status, 200);
}

// The test build's short limits: a stalled peer and an unfinished header block lose their connection,
// while a connection with nothing to do keeps it, however long.
class Stalls : public testing::Test {
protected:
    void SetUp() override {
        notes.write("notes.md", "# Notes\n");
        // About 5 MB, so that the answer can't fit into the socket buffers and the server has to
        // wait for its reader.
        std::string big = bigNote(5'000'000);
        notes.write("big.md", big);
        ServerOptions options;
        options.shortLimits = true;
        server = std::make_unique<Server>(notes, options);
        ASSERT_TRUE(server->ready()) << server->log();
    }

    Folder notes;
    // Held by pointer because it starts only after both notes are written and the options are set.
    // It is declared after the folder so that it is destroyed first.
    std::unique_ptr<Server> server;
};

// A receive buffer too small to take much of an answer: the peer stops taking bytes almost at once.
void takeLittle(const Connection &c) {
    setReceiveBuffer(c.fd(), 4096);
}

TEST_F(Stalls, APeerThatStopsReadingAnAnswerLosesItsConnectionOthersAreAnswered) {
    Connection silent;
    takeLittle(silent);
    ASSERT_TRUE(silent.send(rawGet("/big.md")));
    auto until = std::chrono::steady_clock::now() + 3 * shortLimit;
    // The requests pass the time until the limit is well over and also show that the stalled write
    // doesn't hold up other clients.
    while (std::chrono::steady_clock::now() < until)
        EXPECT_EQ(get("/notes.md").status, 200);
    // Only now does the silent client read. The header block and the start of the page were
    // already on their way, so the status is 200 although the body stops short.
    Response cut = silent.read();
    EXPECT_EQ(cut.status, 200);
    EXPECT_FALSE(cut.complete) << "the whole page arrived: the connection was never ended";
}

TEST_F(Stalls, AHeaderBlockUnfinishedWithinTheLimitEndsItsConnection) {
    Connection waiting; // nothing sent yet: no limit
    Connection kept;
    ASSERT_TRUE(kept.send(rawGet("/notes.md")));
    ASSERT_EQ(kept.read().status, 200);
    // Bytes keep coming, but the block never ends: the limit counts from its first byte.
    Connection trickling;
    ASSERT_TRUE(trickling.send("GET /notes.md HTTP/1.1\r\n"));
    bool ended = false;
    auto until = std::chrono::steady_clock::now() + 4 * shortLimit;
    // Each round adds 11 bytes and then waits up to 100 ms for the close. Reaching 64 KiB would
    // take about 6,000 rounds, some ten minutes, so it's the time limit that ends the connection
    // and not the size limit. A failed send also counts as ended.
    while (!ended && std::chrono::steady_clock::now() < until)
        ended = !trickling.send("X-More: a\r\n") || trickling.closedByPeer(100ms);
    EXPECT_TRUE(ended);
    Connection partial;
    ASSERT_TRUE(partial.send("GET /notes.md HTTP/1.1\r\nHo"));
    EXPECT_TRUE(partial.closedByPeer(4 * shortLimit));

    // Both were opened before the trickling connection and have outlasted the limit that ended it,
    // one without ever sending a byte and one idle after an answer.
    for (Connection *c : {&waiting, &kept}) {
        ASSERT_TRUE(c->send(rawGet("/notes.md")));
        EXPECT_EQ(c->read().status, 200);
    }
}

// The server's threads when started under an affinity mask of the first `cores` cores of `allowed`.
std::size_t threadsUnder(const cpu_set_t &allowed, int cores) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Cores are taken from the allowed set and not simply counted from 0, because a container or a
    // parent process may have excluded the low-numbered ones.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &mask);
            ++taken;
        }
    // The server inherits the mask of the thread that starts it.
    EXPECT_EQ(::sched_setaffinity(0, sizeof mask, &mask), 0);
    Folder notes;
    Server server(notes);
    // Restored as soon as the server has started, so that the test thread isn't confined any
    // longer. The call changes only the calling thread, so the running server keeps the narrow
    // mask.
    EXPECT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_TRUE(server.ready()) << server.log();
    // Answered once every connection thread runs; a missing file needs no worker thread.
    EXPECT_EQ(get("/missing").status, 404);
    // Linux lists one directory per thread here, so counting the entries counts the threads. The
    // server ends when the function returns, which frees the port for the next call.
    auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

TEST(Threads, OneConnectionThreadPerCoreOfTheAffinityMask) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 4)
        GTEST_SKIP() << "fewer than four cores to run on";
    std::size_t one = threadsUnder(allowed, 1);
    std::size_t four = threadsUnder(allowed, 4);
    // Comparing two runs cancels out threads whose number doesn't depend on the cores: one core
    // against four leaves a difference of exactly three.
    EXPECT_EQ(four - one, 3u) << one << " threads on one core, " << four << " on four";
    // Whatever else runs (a sanitizer's own thread), it isn't one per core of the machine.
    EXPECT_LT(one, std::thread::hardware_concurrency() < 8 ? 4u : std::thread::hardware_concurrency() / 2);
}

TEST_F(ServerTest, AnswersOnIpv6LoopbackToo) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        GTEST_SKIP() << "no IPv6 on this machine";
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(8080);
    addr.sin6_addr = in6addr_loopback;
    int connected = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Saved before the close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    // Only these two errors mean that the machine has no usable IPv6 loopback. Any other, such as
    // a refused connection, counts against the server.
    if (connected != 0 && (error == EADDRNOTAVAIL || error == ENETUNREACH))
        GTEST_SKIP() << "no IPv6 loopback address";
    EXPECT_EQ(connected, 0) << "the IPv4 test connections work, so the listener is dual stack";
}

TEST_F(ServerTest, RefusesResolvedPathsOutsideTheFolderAfterTheLogLine) {
    // The target is decoded in two steps: `%25` becomes `%`, and each `%` left in the name then
    // stands for a slash. So `/..%25notes.md` is first `..%notes.md`, a single segment that path
    // cleaning leaves alone, and only then `../notes.md`, which points outside the folder.
    for (const auto &[target, resolved] :
         {std::pair{"/%25etc%25passwd", "/etc/passwd"}, std::pair{"/..%25notes.md", "../notes.md"}}) {
        expectPlainError(get(target), 400, "invalid URL path");
        // The log holds the resolved path, which shows that the refusal comes after resolving and
        // logging.
        EXPECT_EQ(logLines(server.log()).back(), resolved);
    }
}

TEST_F(ServerTest, AZeroByteNeverCutsAFileNameShort) {
    // "notes.md" exists; a name that merely begins with it, up to a NUL, names no file.
    for (std::string target : {"/notes.md%00", "/notes.md%00.txt", "/notes%00.png"}) {
        Response r = get(target);
        EXPECT_EQ(r.status, 404) << target;
        // Checked apart from the status, so that the note's content sent along with a 404 would
        // fail as well.
        EXPECT_EQ(r.body.find("Notes"), std::string::npos) << target;
    }
}

} // namespace
