#include "websocket/handshake.hpp"
#include "websocket/origin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Status = boost::beast::http::status;
using Headers = std::vector<std::pair<std::string, std::string>>;

const Headers goodHeaders = {
    {"Host", "127.0.0.1:8080"},
    {"Connection", "Upgrade"},
    {"Upgrade", "websocket"},
    {"Sec-WebSocket-Version", "13"},
    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
};

http::Message message(const std::string &method, const Headers &headers) {
    http::Message m;
    m.method_string(method);
    m.target("/ws/notes.md");
    m.version(11);
    for (const auto &[name, value] : headers)
        m.insert(name, value);
    return m;
}

// The good request with the named headers removed and the given ones added after the rest.
Headers edited(std::vector<std::string> removed, Headers added = {}) {
    Headers h;
    for (const auto &field : goodHeaders)
        if (std::find(removed.begin(), removed.end(), field.first) == removed.end())
            h.push_back(field);
    h.insert(h.end(), added.begin(), added.end());
    return h;
}

struct Case {
    std::string name;
    std::string method;
    Headers headers;
    std::optional<Status> expected; // nullopt: accepted
};

std::ostream &operator<<(std::ostream &os, const Case &c) {
    return os << c.name;
}

class RefusalTable : public testing::TestWithParam<Case> {};

TEST_P(RefusalTable, AnswersTheFirstRefusal) {
    const Case &c = GetParam();
    EXPECT_EQ(websocket::refusal(message(c.method, c.headers)), c.expected);
}

const std::string longKey(websocket::maxKeyBytes + 1, 'A');

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalTable,
    testing::Values(
        Case{"good", "GET", goodHeaders, std::nullopt},
        // 1: Connection
        Case{"noConnection", "GET", edited({"Connection"}), Status::bad_request},
        Case{"connectionWithoutUpgrade", "GET", edited({"Connection"}, {{"Connection", "keep-alive"}}),
             Status::bad_request},
        Case{"connectionTokenList", "GET", edited({"Connection"}, {{"Connection", "keep-alive, Upgrade"}}),
             std::nullopt},
        Case{"connectionSpacesAndCase", "GET", edited({"Connection"}, {{"Connection", "close ,\tuPgRaDe  "}}),
             std::nullopt},
        Case{"connectionRepeated", "GET",
             edited({"Connection"}, {{"Connection", "keep-alive"}, {"connection", "upgrade"}}), std::nullopt},
        Case{"connectionTokenPrefixOnly", "GET", edited({"Connection"}, {{"Connection", "upgraded"}}),
             Status::bad_request},
        Case{"connectionEmptyTokens", "GET", edited({"Connection"}, {{"Connection", ",,"}}),
             Status::bad_request},
        // 2: Upgrade
        Case{"noUpgrade", "GET", edited({"Upgrade"}), Status::bad_request},
        Case{"upgradeOtherProtocol", "GET", edited({"Upgrade"}, {{"Upgrade", "h2c"}}), Status::bad_request},
        Case{"upgradeListAndCase", "GET", edited({"Upgrade"}, {{"Upgrade", "h2c, WebSocket"}}), std::nullopt},
        Case{"upgradeRepeated", "GET", edited({"Upgrade"}, {{"Upgrade", "h2c"}, {"Upgrade", "websocket"}}),
             std::nullopt},
        // 3: method
        Case{"post", "POST", goodHeaders, Status::method_not_allowed},
        Case{"lowerCaseGet", "get", goodHeaders, Status::method_not_allowed},
        Case{"head", "HEAD", goodHeaders, Status::method_not_allowed},
        // 4: version
        Case{"noVersion", "GET", edited({"Sec-WebSocket-Version"}), Status::bad_request},
        Case{"otherVersion", "GET", edited({"Sec-WebSocket-Version"}, {{"Sec-WebSocket-Version", "8"}}),
             Status::bad_request},
        Case{"versionPrefix", "GET", edited({"Sec-WebSocket-Version"}, {{"Sec-WebSocket-Version", "130"}}),
             Status::bad_request},
        Case{"versionList", "GET", edited({"Sec-WebSocket-Version"}, {{"Sec-WebSocket-Version", "8, 13"}}),
             std::nullopt},
        Case{"versionRepeated", "GET",
             edited({"Sec-WebSocket-Version"},
                    {{"Sec-WebSocket-Version", "8"}, {"Sec-WebSocket-Version", "13"}}),
             std::nullopt},
        // 5: origin
        Case{"sameOrigin", "GET", edited({}, {{"Origin", "http://127.0.0.1:8080"}}), std::nullopt},
        Case{"otherOrigin", "GET", edited({}, {{"Origin", "http://localhost:8080"}}), Status::forbidden},
        // 6: key
        Case{"noKey", "GET", edited({"Sec-WebSocket-Key"}), Status::bad_request},
        Case{"emptyKey", "GET", edited({"Sec-WebSocket-Key"}, {{"Sec-WebSocket-Key", ""}}),
             Status::bad_request},
        Case{"overlongKey", "GET", edited({"Sec-WebSocket-Key"}, {{"Sec-WebSocket-Key", longKey}}),
             Status::bad_request},
        // the order between rows: each case fails two rows and gets the earlier one's answer
        Case{"connectionBeforeMethod", "POST", edited({"Connection"}), Status::bad_request},
        Case{"upgradeBeforeMethod", "POST", edited({"Upgrade"}), Status::bad_request},
        Case{"methodBeforeVersion", "POST", edited({"Sec-WebSocket-Version"}), Status::method_not_allowed},
        Case{"versionBeforeOrigin", "GET", edited({"Sec-WebSocket-Version"}, {{"Origin", "http://x"}}),
             Status::bad_request},
        Case{"originBeforeKey", "GET", edited({"Sec-WebSocket-Key"}, {{"Origin", "http://x"}}),
             Status::forbidden},
        Case{"plainGet", "GET", {{"Host", "127.0.0.1:8080"}}, Status::bad_request},
        Case{"plainPost", "POST", {{"Host", "127.0.0.1:8080"}}, Status::bad_request}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

struct OriginCase {
    std::string name;
    Headers headers;
    bool accepted;
};

std::ostream &operator<<(std::ostream &os, const OriginCase &c) {
    return os << c.name;
}

class OriginRule : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginRule, ComparesTheOriginsHostAndPortWithHost) {
    const OriginCase &c = GetParam();
    EXPECT_EQ(websocket::sameOrigin(message("GET", c.headers)), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginRule,
    testing::Values(
        OriginCase{"none", {{"Host", "127.0.0.1:8080"}}, true}, OriginCase{"noneAndNoHost", {}, true},
        OriginCase{"same", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, true},
        OriginCase{"sameWithPathAndUser",
                   {{"Host", "127.0.0.1:8080"}, {"Origin", "http://u@127.0.0.1:8080/x"}},
                   true},
        OriginCase{"otherPort", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8081"}}, false},
        OriginCase{"portLeftOut", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1"}}, false},
        OriginCase{"bothWithoutPort", {{"Host", "localhost"}, {"Origin", "https://localhost"}}, true},
        OriginCase{"otherName", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://localhost:8080"}}, false},
        OriginCase{"case", {{"Host", "LocalHost:8080"}, {"Origin", "HTTP://LOCALHOST:8080"}}, true},
        OriginCase{"unparsableNull", {{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, false},
        OriginCase{"unparsableEmpty", {{"Host", ""}, {"Origin", ""}}, false},
        OriginCase{"unparsableSpace", {{"Host", "a b:1"}, {"Origin", "http://a b:1"}}, false},
        OriginCase{"ipv6", {{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, true},
        OriginCase{"ipv6OtherPort", {{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:9090"}}, false},
        OriginCase{"ipv6WithoutBrackets", {{"Host", "::1:8080"}, {"Origin", "http://[::1]:8080"}}, false},
        OriginCase{"onlyTheFirstOriginCounts",
                   {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}, {"Origin", "http://x"}},
                   true},
        OriginCase{"firstOriginRefused",
                   {{"Host", "127.0.0.1:8080"}, {"Origin", "http://x"}, {"Origin", "http://127.0.0.1:8080"}},
                   false},
        OriginCase{"noHost", {{"Origin", "http://127.0.0.1:8080"}}, false},
        // the authority must end where a URL's does: at "/", "?", "#" or the end
        OriginCase{"withQuery", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080?q"}}, true},
        OriginCase{"withFragment", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080#f"}}, true},
        OriginCase{"withSlash", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080/"}}, true},
        OriginCase{"portThenName",
                   {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080.evil.example"}},
                   false},
        OriginCase{"portThenDot", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080."}}, false},
        OriginCase{"portThenEscapedSlash",
                   {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080%2f"}},
                   false},
        OriginCase{"portThenList",
                   {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080,http://evil"}},
                   false}),
    [](const testing::TestParamInfo<OriginCase> &info) { return info.param.name; });

} // namespace
