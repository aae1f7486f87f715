/*
 * Checks the path a request takes through the HTTP layer: splitting and decoding the target,
 * cleaning the path, picking a route, building a redirect's Location, judging the Host field and
 * reading the message itself. Most tests are tables of input and exact result, and call one
 * function directly without a server. Redirects are also fed back through the decoder to show that
 * the two agree. Only the request reader needs a real connection, so its helpers set up a loopback
 * pair, run one read to its end and return both the error and the bytes written back.
 */
#include "http/error.hpp"
#include "http/host_check.hpp"
#include "http/limits.hpp"
#include "http/location.hpp"
#include "http/path_clean.hpp"
#include "http/request_read.hpp"
#include "http/router.hpp"
#include "http/target_decode.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// An absent query and an empty one differ: "/a" gives nullopt, while "/a?" gives an empty string.
// A redirect relies on this to repeat the "?" or leave it out.
struct DecodeCase {
    std::string target;
    std::string path;
    std::optional<std::string> query;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, SplitsAndDecodesLeniently) {
    const DecodeCase &c = GetParam();
    boost::system::result<http::Target> t = http::decodeTarget(c.target);
    // Must be an ASSERT, since the lines after it read the value, which a failed result doesn't
    // have.
    ASSERT_TRUE(t) << c.target << ": " << t.error().message();
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->query, c.query);
}

// The target is split at the first literal "?" before anything is decoded. So "/a%3Fb?c?d" splits
// into "/a%3Fb" and "c?d", and only then does the path become "/a?b". Decoding first would cut the
// path at the escaped mark. In the absolute form the scheme and host are dropped, and an empty
// path becomes "/".
INSTANTIATE_TEST_SUITE_P(
    Targets, Decode,
    testing::Values(DecodeCase{"/notes.md", "/notes.md", std::nullopt},
                    DecodeCase{"/a[1]|b^c", "/a[1]|b^c", std::nullopt}, // browsers send these raw
                    DecodeCase{"/docs%25notes.md", "/docs%notes.md", std::nullopt},
                    DecodeCase{"/a%2Fb", "/a/b", std::nullopt}, DecodeCase{"/a%2fb", "/a/b", std::nullopt},
                    DecodeCase{"/a%00b", "/a\0b"s, std::nullopt}, // a NUL doesn't cut the path short
                    DecodeCase{"/%C3%A9", "/\xc3\xa9", std::nullopt},
                    DecodeCase{"/a+b", "/a+b", std::nullopt},
                    DecodeCase{"/a?x=%zz&y", "/a", "x=%zz&y"}, // the query stays as sent
                    DecodeCase{"/a?", "/a", ""}, DecodeCase{"/a%3Fb?c?d", "/a?b", "c?d"},
                    DecodeCase{"http://host:8080/x%25y?q", "/x%y", "q"},
                    DecodeCase{"HTTP://host", "/", std::nullopt}, DecodeCase{"http://host?q", "/", "q"}));

TEST(DecodeRefusal, NamesTheReason) {
    const std::pair<std::string, http::Errc> cases[] = {
        {"/%zz", http::Errc::escapeMalformed},        {"/%4", http::Errc::escapeMalformed},
        {"/%", http::Errc::escapeMalformed},          {"/a%g1", http::Errc::escapeMalformed},
        {"http://h/%1", http::Errc::escapeMalformed}, {"*", http::Errc::targetForm},
        {"notes.md", http::Errc::targetForm},         {"://host/x", http::Errc::targetForm},
        {"1http://host/x", http::Errc::targetForm},
    };
    for (const auto &[target, reason] : cases) {
        boost::system::result<http::Target> t = http::decodeTarget(target);
        ASSERT_FALSE(t) << target;
        EXPECT_EQ(t.error(), reason) << target;
    }
}

// ".." removes the segment before it and stops at the root, so "/a/../.." is "/" and "/../x" is
// "/x". A trailing slash survives only if the input ends in one: "/a/b/.." gives "/a", not "/a/".
// Names such as "..." and "..a" are ordinary segments, and a missing leading slash is added.
TEST(Clean, ResolvesSegmentsAndKeepsTrailingSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {"", "/"},
        {"//notes.md", "/notes.md"},
        {"/a/./b", "/a/b"},
        {"/a/../..", "/"},
        {"/a/../../", "/"},
        {"/notes.md/", "/notes.md/"},
        {"/a//b//", "/a/b/"},
        {"/a/b/..", "/a"},
        {"/../x", "/x"},
        {"/.", "/"},
        {"/a/.", "/a"},
        {"/...", "/..."},
        {"/..a/b", "/..a/b"},
        {"notes.md", "/notes.md"},
        {"/a\0b/../c"s, "/c"},
    };
    for (const auto &[in, want] : cases)
        EXPECT_EQ(http::cleanPath(in), want) << in;
}

// A cleaned path must be a fixed point: "//a/../b/./c//" becomes "/b/c/", and cleaning that again
// changes nothing. Otherwise code that redirects to the clean form could redirect once more.
TEST(Clean, IsIdempotent) {
    for (std::string p : {"//a/../b/./c//", "/x/y/../../..//", "/a/./"})
        EXPECT_EQ(http::cleanPath(http::cleanPath(p)), http::cleanPath(p));
}

// The handlers do nothing and are not run here; they serve as identities to compare with what the
// router returns. The array is static so that each call gives the same handler for the same
// number. Only 0 to 2 are valid, so callers must sort out -1 first.
http::Handler handlerFor(int n) {
    static const http::Handler handlers[] = {
        [](http::ResponseWriter &, const http::Request &) -> boost::asio::awaitable<void> { co_return; },
        [](http::ResponseWriter &, const http::Request &) -> boost::asio::awaitable<void> { co_return; },
        [](http::ResponseWriter &, const http::Request &) -> boost::asio::awaitable<void> { co_return; },
    };
    return handlers[n];
}

// The application's table: the live route is tried before the page route, which takes every other path.
http::Router tableRouter() {
    http::Router router;
    router.add("/", {"GET"}, handlerFor(0));
    // An empty method list accepts any method, which is why POST and DELETE under "/ws/" find this
    // route. Added after the page route it would lose its GET requests, as "/{path...}" fits them
    // too.
    router.add("/ws/{path...}", {}, handlerFor(2));
    router.add("/{path...}", {"GET"}, handlerFor(1));
    return router;
}

// An empty `var` means that no variables may be set at all. `otherMethod` is true when some route
// fits the path but none of those takes the method.
struct MatchCase {
    std::string path;
    std::string method;
    int route; // -1: none
    std::string var;
    bool otherMethod;
};

class RouteMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(RouteMatch, PicksTheFirstFittingRoute) {
    const MatchCase &c = GetParam();
    // The router is a temporary that is gone after this statement, so nothing in the match may
    // refer to it.
    http::Match m = tableRouter().find(c.path, c.method);
    EXPECT_EQ(m.handler, c.route < 0 ? nullptr : handlerFor(c.route)) << c.method << " " << c.path;
    EXPECT_EQ(m.otherMethod, c.otherMethod) << c.method << " " << c.path;
    if (!c.var.empty())
        EXPECT_EQ(m.vars.at("path"), c.var);
    else
        EXPECT_TRUE(m.vars.empty());
}

// A rest variable needs at least one character. "/ws/" therefore doesn't fit the live route: GET
// falls through to the page route with "ws/" as its path, and POST finds no handler but reports
// that another method would do. "/ws/notes.md" with POST is taken by the live route, so the flag
// stays false.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteMatch,
    testing::Values(
        MatchCase{"/", "GET", 0, "", false}, MatchCase{"/notes.md", "GET", 1, "notes.md", false},
        MatchCase{"/docs/notes.md", "GET", 1, "docs/notes.md", false},
        MatchCase{"/a/b/c/d/e.md", "GET", 1, "a/b/c/d/e.md", false},
        MatchCase{"/docs/", "GET", 1, "docs/", false}, MatchCase{"/notes.md/", "GET", 1, "notes.md/", false},
        MatchCase{"/docs%notes.md", "GET", 1, "docs%notes.md", false},
        MatchCase{"/a\0b/c"s, "GET", 1, "a\0b/c"s, false},
        // "/ws/" with more after it is the live route, whatever follows
        MatchCase{"/ws/notes.md", "GET", 2, "notes.md", false},
        MatchCase{"/ws/docs/notes.md", "GET", 2, "docs/notes.md", false},
        MatchCase{"/ws/a/", "GET", 2, "a/", false}, MatchCase{"/ws/ws/b.md", "GET", 2, "ws/b.md", false},
        // a top-level folder named "ws" in its other spellings, and names that merely begin with it
        MatchCase{"/ws", "GET", 1, "ws", false}, MatchCase{"/ws/", "GET", 1, "ws/", false},
        MatchCase{"/ws%", "GET", 1, "ws%", false}, MatchCase{"/ws%b.md", "GET", 1, "ws%b.md", false},
        MatchCase{"/wsx/b.md", "GET", 1, "wsx/b.md", false}, MatchCase{"/a/ws/b", "GET", 1, "a/ws/b", false},
        MatchCase{"/", "POST", -1, "", true}, MatchCase{"/notes.md", "HEAD", -1, "", true},
        MatchCase{"/docs/x", "HEAD", -1, "", true}, MatchCase{"/ws/", "POST", -1, "", true},
        MatchCase{"/ws/notes.md", "POST", 2, "notes.md", false},
        MatchCase{"/ws/a/b", "DELETE", 2, "a/b", false}));

// "{name}" takes exactly one non-empty segment, so "/one/a/b" and "/one/" both fail. "{rest...}"
// takes all that is left, slashes included: "/three/a/b/" yields "a/b/". With no match, no handler
// is set.
TEST(RouteMatch, OneSegmentAndRestVariables) {
    http::Router router;
    router.add("/one/{name}", {}, handlerFor(0));
    router.add("/three/{rest...}", {}, handlerFor(2));
    const struct {
        std::string path;
        int route;
        std::string var;
    } cases[] = {
        {"/one/a", 0, "a"},  {"/one/a/b", -1, ""},       {"/one/", -1, ""},
        {"/one", -1, ""},    {"/three/a/b/", 2, "a/b/"}, {"/three/a", 2, "a"},
        {"/three/", -1, ""}, {"/three", -1, ""},         {"/threex/a", -1, ""},
    };
    for (const auto &c : cases) {
        http::Match m = router.find(c.path, "GET");
        EXPECT_EQ(m.handler, c.route < 0 ? nullptr : handlerFor(c.route)) << c.path;
        if (c.route >= 0) {
            // The two patterns name their variable differently, so the first entry is read instead
            // of a key. That is valid only after a match, as an empty map has no first entry.
            EXPECT_EQ(m.vars.begin()->second, c.var) << c.path;
        }
    }
}

// The path comes in decoded and the query as it was sent, so they are escaped differently. A "%"
// in the path becomes "%25", but "%41" in the query stays as it is; only bytes such as 0xFF and
// "#" are escaped there. In a relative path ":" is escaped in the first segment alone: "a\b:c/d:e"
// keeps its second colon.
TEST(Location, EscapesWhatCouldSplitAHeaderOrChangeThePath) {
    const struct {
        std::string path;
        std::optional<std::string> query;
        std::string want;
    } cases[] = {
        {"/notes.md", std::nullopt, "/notes.md"},
        {"/a b", std::nullopt, "/a%20b"},
        {"/a\r\nSet-Cookie: x", std::nullopt, "/a%0D%0ASet-Cookie:%20x"},
        {"/100%", std::nullopt, "/100%25"},
        {"/a?b#c", std::nullopt, "/a%3Fb%23c"},
        {"/\xc3\xa9\x7f", std::nullopt, "/%C3%A9%7F"},
        {"/a\0b"s, std::nullopt, "/a%00b"},
        {"/[x]|^", std::nullopt, "/[x]|^"},
        {"/a", "x=%41&y=\xff#", "/a?x=%41&y=%FF%23"},
        {"/a", "", "/a?"},
        // a browser reads "\" as "/": "/\evil.example" would leave the site
        {"/\\evil.example", std::nullopt, "/%5Cevil.example"},
        {"/\\\\evil.example/", "q=1", "/%5C%5Cevil.example/?q=1"},
        {"/a", "\\b", "/a?\\b"},
        // relative, as a directory's redirect is: a ":" there would make "https:" a scheme
        {"https:evil.example/", std::nullopt, "https%3Aevil.example/"},
        {"a\\b:c/d:e", "f:g", "a%5Cb%3Ac/d:e?f:g"},
        {"/a:b", std::nullopt, "/a:b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(http::redirectLocation(c.path, c.query).value(), c.want) << c.path;
}

// The limit applies to the escaped text, with both parts counted. With a limit of N, "/" and N-1
// letters just fit, and one more letter doesn't. N/3+1 spaces grow to more than N bytes though the
// input is far shorter. "/a", "?" and N-3 bytes of query make exactly N.
TEST(Location, RefusesWhatIsTooLongForAHeaderField) {
    const struct {
        std::string path;
        std::optional<std::string> query;
        bool fits;
    } cases[] = {
        {"/" + std::string(http::limits::locationBytes - 1, 'a'), std::nullopt, true},
        {"/" + std::string(http::limits::locationBytes, 'a'), std::nullopt, false},
        {"/" + std::string(http::limits::locationBytes / 3 + 1, ' '), std::nullopt,
         false}, // a space takes three
        {"/a", std::string(http::limits::locationBytes - 3, 'q'), true},
        {"/a", std::string(http::limits::locationBytes - 2, 'q'), false},
    };
    for (const auto &c : cases) {
        boost::system::result<std::string> location = http::redirectLocation(c.path, c.query);
        EXPECT_EQ(location.has_value(), c.fits) << c.path.size();
        if (!location) {
            EXPECT_EQ(location.error(), http::Errc::locationTooLong);
        }
    }
}

// Each path must survive one escape and one decode. "/%2525" goes out as "/%252525" and comes back
// as "/%2525"; a decoder that went over it twice would return "/%25". The "?" in "/q?#" must not
// start the query early.
TEST(Location, DecodesBackToTheSamePath) {
    for (std::string path : {"/a%b"s, "/sp ace/x"s, "/q?#"s, "/\x01\xfe"s, "/%2525"s}) {
        boost::system::result<http::Target> again =
            http::decodeTarget(http::redirectLocation(path, "k=v").value());
        ASSERT_TRUE(again) << path;
        EXPECT_EQ(again->path, path);
        EXPECT_EQ(again->query, "k=v");
    }
}

struct HostCase {
    std::vector<std::string> hosts; // the Host fields, in order
    // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1 and 10 is
    // HTTP/1.0.
    unsigned version;
    boost::system::error_code verdict;
};

// The verdicts of the host check as the table names them.
namespace host {
// A default error code means success, so an allowed host is the absence of an error.
const boost::system::error_code allowed;
const boost::system::error_code malformed = http::Errc::hostMalformed;
const boost::system::error_code notAllowed = http::Errc::hostNotAllowed;
} // namespace host

// Complete IP literals pass, as do "localhost", names ending in ".localhost", the machine's name
// and that name with ".local", in any letter case. IPv6 needs its brackets and IPv4 must not have
// them; "127.1" is not a complete address. A port may be empty but otherwise holds digits only.
// The count of fields is judged apart from their content: none is allowed in HTTP/1.0 but not in
// 1.1, and two are malformed even when equal.
TEST(HostCheck, AllowsOnlyThisMachinesNames) {
    namespace V = host;
    const HostCase cases[] = {
        {{"127.0.0.1:8080"}, 11, V::allowed},
        {{"192.168.1.20"}, 11, V::allowed},
        {{"[::1]:8080"}, 11, V::allowed},
        {{"[2001:db8::7]"}, 11, V::allowed},
        {{"LOCALHOST:1"}, 11, V::allowed},
        {{"a.b.localhost"}, 11, V::allowed},
        {{"notebook"}, 11, V::allowed},
        {{"NoteBook.Local:8080"}, 11, V::allowed},
        {{"localhost:"}, 11, V::allowed},
        {{}, 10, V::allowed},
        {{}, 11, V::malformed},
        {{"localhost", "localhost"}, 10, V::malformed},
        {{"localhost", "evil.example"}, 11, V::malformed},
        {{"evil.example"}, 11, V::notAllowed},
        {{"evil.example"}, 10, V::notAllowed},
        {{""}, 11, V::notAllowed},
        {{".localhost"}, 11, V::notAllowed},
        {{"localhost.evil.example"}, 11, V::notAllowed},
        {{"notebook.evil.example"}, 11, V::notAllowed},
        {{"notebook.localx"}, 11, V::notAllowed},
        {{"xnotebook"}, 11, V::notAllowed},
        {{"127.0.0.1.nip.example"}, 11, V::notAllowed},
        {{"127.1"}, 11, V::notAllowed},
        {{"::1"}, 11, V::notAllowed},
        {{"[::1"}, 11, V::notAllowed},
        {{"[::1]:"}, 11, V::allowed},
        {{"[::1]8080"}, 11, V::notAllowed},
        {{"[127.0.0.1]"}, 11, V::notAllowed},
        {{"localhost:80x"}, 11, V::notAllowed},
        {{"localhost:-1"}, 11, V::notAllowed},
    };
    for (const HostCase &c : cases) {
        http::Message m{boost::beast::http::verb::get, "/", c.version};
        // Fields are inserted, not set, because set would replace the one before and the rows with
        // two hosts would test only the last.
        for (const std::string &host : c.hosts)
            m.insert(boost::beast::http::field::host, host);
        EXPECT_EQ(http::checkHost(m, "notebook"), c.verdict) << (c.hosts.empty() ? "(none)" : c.hosts.back());
    }
    // With an empty machine name, adding ".local" to it gives exactly ".local", so a plain
    // comparison would let this host through.
    http::Message nameless{boost::beast::http::verb::get, "/", 11};
    nameless.set(boost::beast::http::field::host, ".local");
    EXPECT_EQ(http::checkHost(nameless, ""), host::notAllowed) << "no name, no .local either";
}

// What readRequest made of bytes a client sent and then stopped sending, and what it wrote back meanwhile.
struct ReadOutcome {
    boost::system::error_code error;
    std::string written;
};

// Accepts one connection and reads one request from it. `acceptor` and `out` belong to the caller
// and must live until the context has run out of work. When the coroutine ends, its stream closes,
// and that gives the client's final read its end.
boost::asio::awaitable<void> readOne(boost::asio::ip::tcp::acceptor &acceptor, ReadOutcome *out) {
    http::Stream stream(co_await acceptor.async_accept(boost::asio::use_awaitable));
    boost::beast::flat_buffer buffer;
    http::RequestParser parser;
    // Declared after the stream whose socket it is given, so it is destroyed first.
    http::StallWatch watch(stream.socket());
    out->error = co_await http::readRequest(stream, buffer, parser, watch);
}

// Over a loopback connection: the client's half is shut after `raw`, so a request the reader would wait on
// for ever ends as a partial message instead.
ReadOutcome readFrom(const std::string &raw) {
    // One thread does everything in turn. The client can connect before anyone accepts, because
    // the listening socket queues the connection. Port 0 lets the system choose a free one.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket client(context);
    client.connect(acceptor.local_endpoint());
    // Nobody reads yet, so this blocking write relies on `raw` being short enough for the socket
    // buffers.
    boost::asio::write(client, boost::asio::buffer(raw));
    client.shutdown(boost::asio::socket_base::shutdown_send);
    ReadOutcome out;
    boost::asio::co_spawn(context, readOne(acceptor, &out), [](std::exception_ptr) {});
    // Returns once the coroutine has finished, so `out.error` is set and the reply is complete
    // before the client reads it.
    context.run();
    boost::system::error_code ec;
    // Reads until the server's side closes. That end arrives as an error, which is expected here;
    // the overload without `ec` would throw it.
    boost::asio::read(client, boost::asio::dynamic_buffer(out.written), ec);
    return out;
}

// "chunked" has to be the last coding and a whole name, and repeated fields count as one list, so
// "chunked" followed by a "gzip" field is refused like "chunked, gzip". Chunk framing needs CR LF,
// while a lone LF inside the data is kept. An empty error means the request was read whole.
TEST(ReadRequest, RefusesFramingItCantKnowTheEndOfAndNeverWaitsOnAnExpectation) {
    namespace be = boost::beast::http;
    // Ends without the blank line, so that each row can add its own fields and then close the
    // header.
    const std::string head = "POST / HTTP/1.1\r\nHost: localhost\r\n";
    // Expected only when the client speaks HTTP/1.1, has announced a body and hasn't sent it yet.
    // In the row with Content-Length 3 and no body, this is written first, and then the shut
    // connection turns the wait into a partial message. With "abc" already there, nothing is
    // written.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const struct {
        std::string raw;
        boost::system::error_code error;
        std::string written;
    } cases[] = {
        {head + "\r\n", {}, ""},
        {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", {}, ""},
        {head + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", {}, ""},
        {head + "Transfer-Encoding: xchunked\r\n\r\n", be::error::bad_transfer_encoding, ""},
        {head + "Transfer-Encoding: chunked, gzip\r\n\r\n", be::error::bad_transfer_encoding, ""},
        {head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         be::error::bad_transfer_encoding, ""},
        {head + "Transfer-Encoding: chunked\r\n\r\n3\nabc\n0\n\n", be::error::bad_chunk, ""},
        // a CR LF further on makes the size line "3\nabc": the parser's own refusal
        {head + "Transfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", be::error::bad_chunk_extension, ""},
        {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\n\n", be::error::bad_chunk, ""},
        {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX: 1\n\n", be::error::bad_chunk, ""},
        {head + "Transfer-Encoding: chunked\r\n\r\n3\r\na\nc\r\n0\r\n\r\n", {}, ""}, // LF in data is data
        {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nab", be::error::partial_message, ""},
        {head + "Expect: 100-continue\r\nContent-Length: 3\r\n\r\n", be::error::partial_message, interim},
        {head + "Expect: 100-Continue\r\nContent-Length: 3\r\n\r\nabc", {}, ""}, // the body is there already
        {head + "Expect: 100-continue\r\n\r\n", {}, ""},                         // no body to wait for
        {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", be::error::partial_message,
         ""},
    };
    for (const auto &c : cases) {
        ReadOutcome out = readFrom(c.raw);
        EXPECT_EQ(out.error, c.error) << c.raw;
        EXPECT_EQ(out.written, c.written) << c.raw;
    }
}

} // namespace
