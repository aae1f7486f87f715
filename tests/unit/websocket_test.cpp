/*
 * Runs table-driven GoogleTest checks on the WebSocket handshake, the origin rule, close codes,
 * frame heads and UTF-8 repair. Requests are built as header lists, turned into HTTP messages and
 * handed to the websocket functions, whose answers are compared with the expected value in the
 * same row. Close handling is tested on raw bytes: one helper packs a code, another wraps it in a
 * masked client frame, and a third feeds the bytes piecewise into a watcher before asking for its
 * reply. The namespace-scope tables are constant, so no test depends on another having run first.
 * The machine-name tests read the host's own name and interfaces, so their inputs differ from one
 * machine to the next.
 */
#include "websocket/channel.hpp"
#include "websocket/close_reply.hpp"
#include "websocket/frame.hpp"
#include "websocket/handshake.hpp"
#include "websocket/origin.hpp"
#include "websocket/utf8.hpp"

#include "http/host_check.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Status = boost::beast::http::status;
using Headers = std::vector<std::pair<std::string, std::string>>;

// With GET and HTTP/1.1 this set is accepted, as the row "good" asserts. Other rows are made by
// removing or adding fields, so if this base stopped being acceptable, rows expecting a refusal
// could pass for the wrong reason.
const Headers goodHeaders = {
    {"Host", "127.0.0.1:8080"},
    {"Connection", "Upgrade"},
    {"Upgrade", "websocket"},
    {"Sec-WebSocket-Version", "13"},
    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
};

// The version is written as major times ten plus minor: 11 is HTTP/1.1, 10 is HTTP/1.0 and 9 is
// HTTP/0.9.
http::Message message(const std::string &method, const Headers &headers, unsigned version = 11) {
    http::Message m;
    // Setting the method as text lets a row send a spelling that is no known verb, such as the
    // lower-case "get", which must be refused with 405.
    m.method_string(method);
    m.target("/ws/notes.md");
    m.version(version);
    // insert adds a field even when one of that name is present, where set would replace it. The
    // rows with a repeated Connection, Upgrade, version or Origin need both values, in list order.
    for (const auto &[name, value] : headers)
        m.insert(name, value);
    return m;
}

// The good request with the named headers removed and the given ones added after the rest.
Headers edited(std::vector<std::string> removed, Headers added = {}) {
    // Names to remove are compared exactly, including case, with the spelling in goodHeaders; a
    // name that is not there removes nothing and raises no error. Naming a field in both arguments
    // replaces it, and the new value then stands at the end: removing Connection and adding
    // "keep-alive" leaves four good fields followed by the new one.
    Headers h;
    for (const auto &field : goodHeaders)
        if (std::find(removed.begin(), removed.end(), field.first) == removed.end())
            h.push_back(field);
    h.insert(h.end(), added.begin(), added.end());
    return h;
}

struct Case {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores, as GoogleTest requires.
    std::string name;
    std::string method;
    Headers headers;
    std::optional<Status> expected; // nullopt: accepted
    // Placed last with a default, so that a row may leave it out and mean HTTP/1.1.
    unsigned httpVersion = 11;
};

// GoogleTest finds this operator when it prints a parameter, so a failing row is shown by its name
// instead of as a dump of its bytes.
std::ostream &operator<<(std::ostream &os, const Case &c) {
    return os << c.name;
}

// The status the request is refused with; none when it may be upgraded.
std::optional<Status> refusedWith(const http::Message &m) {
    // An error code that tests false means the request was accepted, so the status is looked up
    // only for a real refusal.
    boost::system::error_code refused = websocket::refusal(m);
    return refused ? std::optional(websocket::refusalStatus(refused)) : std::nullopt;
}

class RefusalTable : public testing::TestWithParam<Case> {};

TEST_P(RefusalTable, AnswersTheFirstRefusal) {
    // Both sides are optionals, so the row fails on a wrong status, on an unexpected refusal and
    // on an unexpected acceptance alike.
    const Case &c = GetParam();
    EXPECT_EQ(refusedWith(message(c.method, c.headers, c.httpVersion)), c.expected);
}

// One byte over the limit, so it sits right at the edge of what is refused. The parentheses
// matter: with braces the two arguments would be taken as a list of characters.
const std::string longKey(websocket::maxKeyBytes + 1, 'A');

// Only the status is compared, so the order of two checks shows only where their answers differ.
// The ordering rows therefore pair a 400 with a 405 or a 403: a POST without a version gets 405,
// which shows that the method is judged before the version, while a POST without Connection gets
// 400, which shows that Connection is judged before the method. A new ordering row needs two
// failures with different statuses too.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalTable,
    testing::Values(
        Case{"good", "GET", goodHeaders, std::nullopt},
        // 0: HTTP/1.1 or later, before any other row
        Case{"http10", "GET", goodHeaders, Status::bad_request, 10},
        Case{"http10BeforeMethod", "POST", goodHeaders, Status::bad_request, 10},
        Case{"http10BeforeOrigin", "GET", edited({}, {{"Origin", "http://x"}}), Status::bad_request, 10},
        Case{"http09", "GET", goodHeaders, Status::bad_request, 9},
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
        Case{"otherOrigin", "GET", edited({}, {{"Origin", "http://other.example:8080"}}), Status::forbidden},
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

// A row for the origin rule alone, where the outcome is yes or no and no status is involved.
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
    // Calls the origin check directly instead of going through refusal, so rows need no upgrade
    // headers and a failure can come only from the origin rule.
    EXPECT_EQ(websocket::originAllowed(message("GET", c.headers)), c.accepted);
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
        OriginCase{"otherName", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://other.example:8080"}}, false},
        OriginCase{"case", {{"Host", "LocalHost:8080"}, {"Origin", "HTTP://LOCALHOST:8080"}}, true},
        OriginCase{"unparsableNull", {{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, false},
        OriginCase{"unparsableEmpty", {{"Host", ""}, {"Origin", ""}}, false},
        OriginCase{"unparsableSpace", {{"Host", "a b:1"}, {"Origin", "http://a b:1"}}, false},
        OriginCase{"ipv6", {{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, true},
        OriginCase{"ipv6OtherPort", {{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:9090"}}, false},
        OriginCase{"ipv6WithoutBrackets",
                   {{"Host", "2001:db8::1:8080"}, {"Origin", "http://[2001:db8::1]:8080"}},
                   false},
        OriginCase{"onlyTheFirstOriginCounts",
                   {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}, {"Origin", "http://x"}},
                   true},
        OriginCase{"firstOriginRefused",
                   {{"Host", "127.0.0.1:8080"}, {"Origin", "http://x"}, {"Origin", "http://127.0.0.1:8080"}},
                   false},
        OriginCase{"noHost", {{"Origin", "http://other.example:8080"}}, false},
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

// Puts the high byte first, as a close frame carries it: 1000 is 0x03E8 and gives 03 E8. The
// braces build the string from two characters, so its length stays two even when a byte is zero,
// as for code 0. Codes must fit in 16 bits.
std::string codeBytes(unsigned code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

// RFC 6455 section 7.4 at each edge of each range: a code an endpoint may send is echoed, any other is a
// protocol error (1002).
TEST(CloseCodes, SendableAreEchoedTheRestAre1002) {
    // Hides the request Case of the enclosing namespace inside this test.
    struct Case {
        unsigned code;
        unsigned reply;
        const char *kind;
    };
    const Case cases[] = {
        {0, 1002, "below every range"},
        {999, 1002, "below every range"},
        {1000, 1000, "normal closure"},
        {1003, 1003, "unacceptable data"},
        {1004, 1002, "reserved"},
        {1005, 1002, "no status: never sent"},
        {1006, 1002, "abnormal closure: never sent"},
        {1007, 1007, "inconsistent data"},
        {1011, 1011, "unexpected condition"},
        {1014, 1014, "bad gateway"},
        {1015, 1002, "TLS handshake failure: never sent"},
        {1016, 1002, "reserved for the protocol"},
        {2999, 1002, "reserved for the protocol"},
        {3000, 3000, "registered"},
        {3999, 3999, "registered"},
        {4000, 4000, "private use"},
        {4999, 4999, "private use"},
        {5000, 1002, "outside every range"},
        {65535, 1002, "outside every range"},
    };
    // One table drives two functions. A code counts as sendable exactly when its expected reply is
    // the code itself: 1014 is answered with 1014, so it must be sendable, and 1015 is answered
    // with 1002, so it must not be.
    for (const Case &c : cases) {
        EXPECT_EQ(websocket::closeReply(codeBytes(c.code)), c.reply) << c.code << " (" << c.kind << ")";
        EXPECT_EQ(websocket::isSendableCloseCode(static_cast<std::uint16_t>(c.code)), c.reply == c.code)
            << c.code;
    }
}

TEST(CloseReply, EchoesASendableCodeAndAnswersTheRestWith1002) {
    // The reason text counts as well as the code. 1001 followed by a complete two-byte character
    // is echoed, whereas 1000 followed by only the first byte of one is answered with 1002,
    // although 1000 alone would be echoed.
    const std::pair<std::string, unsigned> cases[] = {
        {"", 1000},
        {"\x03", 1002}, // one byte: half a code
        {codeBytes(1000), 1000},
        {codeBytes(1014), 1014},
        {codeBytes(4999) + "going", 4999},
        {codeBytes(1001) + "caf\xc3\xa9", 1001},
        {codeBytes(1005), 1002},
        {codeBytes(5000), 1002},
        {codeBytes(1000) + "\xc3", 1002}, // a reason cut inside a character
    };
    // PrintToString escapes unprintable bytes, so a failure shows which payload was used.
    for (const auto &[payload, reply] : cases)
        EXPECT_EQ(websocket::closeReply(payload), reply) << testing::PrintToString(payload);
}

// A client frame as sent: masked with key, payload of any length.
std::string clientFrame(unsigned char first, std::string_view payload, bool masked = true) {
    // The first byte is passed in whole, so callers can build faulty frames: 0x88 is a final close
    // frame, 0x08 the same without the final bit, 0xc8 the same with a reserved bit set. 0x81 is a
    // final text frame and 0x89 a final ping.
    std::string f(1, static_cast<char>(first));
    unsigned char maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        f += static_cast<char>(maskBit | payload.size());
    } else {
        // The value 126 announces a 16-bit length in the next two bytes, high byte first: 300
        // gives FE 01 2C in a masked frame. The 64-bit form is not written, so a payload must stay
        // below 65536 bytes.
        f += static_cast<char>(maskBit | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xff);
    }
    // A plain array without a terminating zero, hence the explicit length of 4 when it is
    // appended.
    const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
    if (masked)
        f.append(key, 4);
    // Each payload byte is XORed with the key byte at its position modulo 4. For code 1000 the
    // bytes 03 E8 become 11 DC. The key precedes the payload in the frame so that the receiver can
    // undo this.
    for (std::size_t i = 0; i < payload.size(); ++i)
        f += static_cast<char>(masked ? payload[i] ^ key[i % 4] : payload[i]);
    return f;
}

// Uses a fresh watcher for each call and asks for the reply only after all bytes are in. pieceSize
// must not be zero, or the loop would never advance. The last piece may be shorter, because substr
// stops at the end: an 8-byte frame in pieces of 3 is fed as 3, 3 and 2.
std::optional<std::uint16_t> replyAfter(const std::string &bytes, std::size_t pieceSize) {
    websocket::CloseWatch watch;
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
        std::string_view piece = std::string_view(bytes).substr(at, pieceSize);
        watch.feed(reinterpret_cast<const unsigned char *>(piece.data()), piece.size());
    }
    return watch.takeReply();
}

TEST(CloseWatch, FindsTheClientsCloseFrameOverAnySplit) {
    // Put before the close frame in some rows, it makes the watcher skip a long payload to find
    // the next frame. In pieces of one byte, even its two length bytes arrive in separate calls.
    const std::string text = clientFrame(0x81, std::string(300, 'x')); // a 16-bit length
    const std::string ping = clientFrame(0x89, "ping");
    // A close frame with a two-byte code is 8 bytes long: 2 of head, 4 of key and 2 of payload.
    // Cutting it to 7 therefore lacks just the last payload byte, and no reply may appear yet. In
    // the over-long row, 2 bytes of code and 124 of reason make 126, one more than a control frame
    // may carry.
    const struct {
        std::string bytes;
        std::optional<std::uint16_t> reply;
    } cases[] = {
        {clientFrame(0x88, codeBytes(1001)), 1001},
        {text + ping + clientFrame(0x88, codeBytes(5000) + "x"), 1002},
        {clientFrame(0x88, codeBytes(1014)) + clientFrame(0x88, codeBytes(5000)), 1014}, // only the first
        {clientFrame(0x88, ""), 1000},
        {clientFrame(0x08, codeBytes(1000)), 1002},                         // not final
        {clientFrame(0xc8, codeBytes(1000)), 1002},                         // a reserved bit
        {clientFrame(0x88, codeBytes(1000), false), 1002},                  // unmasked
        {clientFrame(0x88, codeBytes(1000) + std::string(124, 'r')), 1002}, // over 125 bytes
        {text + ping, std::nullopt},
        {clientFrame(0x88, codeBytes(1000)).substr(0, 7), std::nullopt}, // not whole yet
    };
    // Every row runs in single bytes, in threes and in one piece, and must give the same reply
    // each time. Pieces of three do not line up with the four-byte key, so its bytes are split
    // across calls.
    for (const auto &c : cases)
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.bytes.size()})
            EXPECT_EQ(replyAfter(c.bytes, piece), c.reply) << "pieces of " << piece;
}

TEST(CloseWatch, HandsTheReplyOutOnce) {
    websocket::CloseWatch watch;
    std::string close = clientFrame(0x88, codeBytes(1000));
    watch.feed(reinterpret_cast<const unsigned char *>(close.data()), close.size());
    // Taking the reply also clears it, so a caller that asks again is not led to send a second
    // close frame.
    EXPECT_EQ(watch.takeReply(), 1000);
    EXPECT_EQ(watch.takeReply(), std::nullopt);
}

TEST(SwitchingAnswer, LosesOnlyItsServerField) {
    // The field name must match as a whole and without regard to case: "SERVER:Lib" goes even with
    // no space after the colon, while Server-Timing and X-Server stay. Everything else, including
    // the order of fields and the closing blank line, must come back byte for byte.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nServer: Lib/1\r\nConnection: "
         "upgrade\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n"},
        {"HTTP/1.1 101 x\r\nSERVER:Lib\r\n\r\n", "HTTP/1.1 101 x\r\n\r\n"},
        {"HTTP/1.1 101 x\r\nServer-Timing: 1\r\nX-Server: 2\r\n\r\n",
         "HTTP/1.1 101 x\r\nServer-Timing: 1\r\nX-Server: 2\r\n\r\n"},
        {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\n\r\n", "HTTP/1.1 101 x\r\nUpgrade: websocket\r\n\r\n"},
    };
    for (const auto &[head, want] : cases)
        EXPECT_EQ(websocket::withoutServerField(head), want);
}

// The head of the one frame each update goes in: final, text, unmasked, and the length in the shortest
// form on each side of its two thresholds.
TEST(UpdateFrame, HeadsThePayloadWithItsLengthInTheShortestForm) {
    // Heads containing a zero byte are given an explicit length, since a plain literal would end
    // at that byte. Up to 125 the length fits in the second byte; 126 needs 7E and two bytes, 00
    // 7E; 65536 no longer fits in two bytes and needs 7F and eight.
    const std::pair<std::size_t, std::string> cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto &[length, head] : cases) {
        const std::string payload(length, 'x');
        const std::string frame = websocket::textFrame(payload);
        EXPECT_EQ(frame.substr(0, head.size()), head) << length;
        // Compares everything after the head, so missing or extra bytes fail as well. EXPECT_TRUE
        // on the comparison keeps a failure from printing payloads of up to 65536 bytes.
        EXPECT_TRUE(frame.substr(head.size()) == payload) << length;
    }
}

// ---- pages this server gave out under another of this machine's names ----

namespace machine_origins {

// The first address of an interface of this machine other than loopback, in its URL form; empty if none.
std::string interfaceAddress() {
    ifaddrs *list = nullptr;
    // On failure there is no list to free, and the caller takes the empty result as having no
    // address to test.
    if (getifaddrs(&list) != 0)
        return {};
    std::string found;
    for (const ifaddrs *i = list; i && found.empty(); i = i->ifa_next) {
        // An interface may be listed without an address, so the pointer is tested before its
        // family is read.
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        // Only IPv4 addresses are taken, so the result can go into a URL without brackets. Entries
        // of other families leave found empty and the search goes on.
        if (i->ifa_addr->sa_family == AF_INET &&
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, text,
                      sizeof text))
            found = text;
    }
    // found holds its own copy of the text, so the list can be released before returning.
    freeifaddrs(list);
    return found;
}

bool allowed(const std::string &origin) {
    return websocket::originAllowed(message("GET", {{"Host", "127.0.0.1:8080"}, {"Origin", origin}}));
}

TEST(MachineOrigins, AcceptThisMachinesNamesOnTheServersPort) {
    std::vector<std::string> accepted = {"http://localhost:8080",        "http://LocalHost:8080/x",
                                         "http://notes.localhost:8080",  "http://127.0.0.1:8080",
                                         "http://127.45.6.7:8080",       "http://[::1]:8080",
                                         "http://[0:0:0:0:0:0:0:1]:8080"};
    const std::string machine(http::machineName());
    // Without a name there is nothing to build an origin from, so these two are left out and the
    // fixed ones are still tested.
    if (!machine.empty()) {
        accepted.push_back("http://" + machine + ":8080");
        accepted.push_back("http://" + machine + ".local:8080");
    }
    // A machine with no IPv4 address besides loopback simply adds no origin here.
    if (const std::string address = interfaceAddress(); !address.empty())
        accepted.push_back("http://" + address + ":8080");
    for (const std::string &origin : accepted)
        EXPECT_TRUE(allowed(origin)) << origin;
}

TEST(MachineOrigins, RefuseEveryOtherNamePortAndForm) {
    for (const std::string origin :
         {"http://localhost:8081", "http://localhost", "http://localhost:80", "http://evil.example:8080",
          "http://127.0.0.1.evil.example:8080", "http://localhost.evil.example:8080",
          "http://evillocalhost:8080", "http://.localhost:8080", "null", "http://128.0.0.1:8080",
          "http://[::2]:8080", "http://local%68ost:8080", "https://localhost:8080", "ws://localhost:8080",
          "http://localhost:8080.evil.example", "http://localhost:08080", "http://machine.local.evil:8080"})
        EXPECT_FALSE(allowed(origin)) << origin;
    const std::string machine(http::machineName());
    if (!machine.empty()) {
        // The machine's name must match whole: neither a longer name starting with it nor one
        // ending in it may pass, nor the right name on another port.
        EXPECT_FALSE(allowed("http://" + machine + ":8081"));
        EXPECT_FALSE(allowed("http://" + machine + ".evil.example:8080"));
        EXPECT_FALSE(allowed("http://x" + machine + ":8080"));
    }
}

} // namespace machine_origins

// ---- update messages as valid UTF-8 ----

struct Utf8Case {
    // A row whose in and out are equal also states that the input is valid UTF-8.
    std::string in;
    std::string out;
};

class Utf8Repair : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Repair, ReplacesEachMaximalSubpartAndKeepsValidText) {
    // Three properties are checked per row: the repaired text is the expected one, that text is
    // itself valid, and the input is reported valid exactly when repair leaves it unchanged. The
    // last keeps the two functions in agreement.
    EXPECT_EQ(websocket::toValidUtf8(GetParam().in), GetParam().out);
    EXPECT_TRUE(websocket::isValidUtf8(GetParam().out));
    EXPECT_EQ(websocket::isValidUtf8(GetParam().in), GetParam().in == GetParam().out);
}

// Held as a std::string so that rows can join it to literals with +, which two bare literals do
// not allow.
const std::string fffd = "\uFFFD";

// The number of replacements depends on how far a sequence could still have become a character. E2
// 82 is a proper start, so it gives one replacement; in E0 80 AF the 80 may not follow E0, so each
// byte gives its own, three in all. The row from U+007F to U+10FFFF holds the edges of each
// encoded length. Some literals are split because a hex escape would otherwise swallow a following
// letter such as b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Repair,
    testing::Values(Utf8Case{"", ""}, Utf8Case{"plain <p>text</p>\n", "plain <p>text</p>\n"},
                    Utf8Case{"caf\u00e9 \u65e5\u672c \U0001f600 \uFFFD",
                             "caf\u00e9 \u65e5\u672c \U0001f600 \uFFFD"},
                    Utf8Case{"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010ffff",
                             "\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010ffff"},
                    // Latin-1
                    Utf8Case{"caf\xe9 cr\xe8me", "caf" + fffd + " cr" + fffd + "me"}, Utf8Case{"\xff", fffd},
                    Utf8Case{"\x80", fffd}, Utf8Case{"\xc3", fffd},
                    Utf8Case{"\xc0\xaf", fffd + fffd},                       // overlong "/"
                    Utf8Case{"\xe0\x80\xaf", fffd + fffd + fffd},            // overlong
                    Utf8Case{"\xed\xa0\x80", fffd + fffd + fffd},            // a surrogate
                    Utf8Case{"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd}, // beyond U+10FFFF
                    Utf8Case{"\xf5\x80", fffd + fffd}, Utf8Case{"\xe2\x82", fffd},
                    Utf8Case{"\xe2\x82z", fffd + "z"}, // cut short: one each
                    Utf8Case{"\xf0\x9f\x98", fffd}, Utf8Case{"\xf0\x9f\x98\xc3\xa9", fffd + "\u00e9"},
                    // The standard's example: a, F1 80 80, E1 80, C2, b, 80, c, 80, BF, d.
                    Utf8Case{"a\xF1\x80\x80\xE1\x80\xC2"
                             "b\x80"
                             "c\x80\xBF"
                             "d",
                             "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
                    // Past the eight-byte steps over ASCII, and at the very end.
                    Utf8Case{"0123456789abc\xe9"
                             "0123456789abcdef\xff",
                             "0123456789abc" + fffd + "0123456789abcdef" + fffd}));

} // namespace
