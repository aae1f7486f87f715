#include "http/location.hpp"
#include "http/path_clean.hpp"
#include "http/router.hpp"
#include "http/target_decode.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct DecodeCase {
    std::string target;
    std::optional<std::string> path; // nullopt: refused
    std::optional<std::string> query;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, SplitsAndDecodesLeniently) {
    const DecodeCase &c = GetParam();
    std::optional<http::Target> t = http::decodeTarget(c.target);
    ASSERT_EQ(t.has_value(), c.path.has_value()) << c.target;
    if (!t)
        return;
    EXPECT_EQ(t->path, *c.path);
    EXPECT_EQ(t->query, c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, Decode,
    testing::Values(
        DecodeCase{"/notes.md", "/notes.md", std::nullopt},
        DecodeCase{"/a[1]|b^c", "/a[1]|b^c", std::nullopt}, // browsers send these raw
        DecodeCase{"/docs%25notes.md", "/docs%notes.md", std::nullopt},
        DecodeCase{"/a%2Fb", "/a/b", std::nullopt}, DecodeCase{"/a%2fb", "/a/b", std::nullopt},
        DecodeCase{"/a%00b", "/a\0b"s, std::nullopt}, // a NUL doesn't cut the path short
        DecodeCase{"/%C3%A9", "/\xc3\xa9", std::nullopt}, DecodeCase{"/a+b", "/a+b", std::nullopt},
        DecodeCase{"/a?x=%zz&y", "/a", "x=%zz&y"}, // the query stays as sent
        DecodeCase{"/a?", "/a", ""}, DecodeCase{"/a%3Fb?c?d", "/a?b", "c?d"},
        DecodeCase{"/%zz", std::nullopt, std::nullopt}, DecodeCase{"/%4", std::nullopt, std::nullopt},
        DecodeCase{"/%", std::nullopt, std::nullopt}, DecodeCase{"/a%g1", std::nullopt, std::nullopt},
        DecodeCase{"http://host:8080/x%25y?q", "/x%y", "q"}, DecodeCase{"HTTP://host", "/", std::nullopt},
        DecodeCase{"http://host?q", "/", "q"}, DecodeCase{"*", std::nullopt, std::nullopt},
        DecodeCase{"notes.md", std::nullopt, std::nullopt},
        DecodeCase{"://host/x", std::nullopt, std::nullopt},
        DecodeCase{"1http://host/x", std::nullopt, std::nullopt}));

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

TEST(Clean, IsIdempotent) {
    for (std::string p : {"//a/../b/./c//", "/x/y/../../..//", "/a/./"})
        EXPECT_EQ(http::cleanPath(http::cleanPath(p)), http::cleanPath(p));
}

http::Handler handlerFor(int n) {
    static const http::Handler handlers[] = {
        [](http::ResponseWriter &, const http::Request &) -> boost::asio::awaitable<void> { co_return; },
        [](http::ResponseWriter &, const http::Request &) -> boost::asio::awaitable<void> { co_return; },
        [](http::ResponseWriter &, const http::Request &) -> boost::asio::awaitable<void> { co_return; },
    };
    return handlers[n];
}

http::Router tableRouter() {
    http::Router router;
    router.add("/", {"GET"}, handlerFor(0));
    router.add("/{path}", {"GET"}, handlerFor(1));
    router.add("/ws/{path}", {}, handlerFor(2));
    return router;
}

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
    http::Match m = tableRouter().find(c.path, c.method);
    EXPECT_EQ(m.handler, c.route < 0 ? nullptr : handlerFor(c.route)) << c.method << " " << c.path;
    EXPECT_EQ(m.otherMethod, c.otherMethod) << c.method << " " << c.path;
    if (!c.var.empty())
        EXPECT_EQ(m.vars.at("path"), c.var);
    else
        EXPECT_TRUE(m.vars.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteMatch,
    testing::Values(
        MatchCase{"/", "GET", 0, "", false}, MatchCase{"/notes.md", "GET", 1, "notes.md", false},
        MatchCase{"/ws/notes.md", "GET", 2, "notes.md", false}, MatchCase{"/ws", "GET", 1, "ws", false},
        MatchCase{"/docs/notes.md", "GET", -1, "", false}, MatchCase{"/notes.md/", "GET", -1, "", false},
        MatchCase{"/ws/", "GET", -1, "", false}, MatchCase{"/ws/a/b", "GET", -1, "", false},
        MatchCase{"/docs%notes.md", "GET", 1, "docs%notes.md", false},
        MatchCase{"/a\0b"s, "GET", 1, "a\0b"s, false}, MatchCase{"/", "POST", -1, "", true},
        MatchCase{"/notes.md", "HEAD", -1, "", true}, MatchCase{"/ws/notes.md", "POST", 2, "notes.md", false},
        MatchCase{"/x/y", "POST", -1, "", false}));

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
    };
    for (const auto &c : cases)
        EXPECT_EQ(http::redirectLocation(c.path, c.query), c.want) << c.path;
}

TEST(Location, DecodesBackToTheSamePath) {
    for (std::string path : {"/a%b"s, "/sp ace/x"s, "/q?#"s, "/\x01\xfe"s, "/%2525"s}) {
        std::optional<http::Target> again = http::decodeTarget(http::redirectLocation(path, "k=v"));
        ASSERT_TRUE(again) << path;
        EXPECT_EQ(again->path, path);
        EXPECT_EQ(again->query, "k=v");
    }
}

} // namespace
