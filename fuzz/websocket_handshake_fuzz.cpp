// Fuzz target for the WebSocket handshake checks on arbitrary header bytes: the refusal table and the
// same-origin rule. No crash or undefined behaviour; token lists read as a plain split would read them; the
// answer always that of the first row that refuses; no Origin always accepted.
#include "support.hpp"
#include "websocket/handshake.hpp"
#include "websocket/origin.hpp"
#include "websocket/token_list.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace bhttp = boost::beast::http;
using fuzz::require;
using websocket::Refusal;

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

// The token-list rule written the obvious way, as a second opinion.
bool plainHasToken(const http::Message &m, bhttp::field name, std::string_view token) {
    auto [first, last] = m.equal_range(name);
    for (auto it = first; it != last; ++it) {
        std::istringstream list(lowered(it->value()) + ",");
        for (std::string element; std::getline(list, element, ',');) {
            element.erase(0, element.find_first_not_of(" \t"));
            element.erase(element.find_last_not_of(" \t") + 1);
            if (element == lowered(token))
                return true;
        }
    }
    return false;
}

const std::array<bhttp::field, 6> fields = {
    bhttp::field::connection, bhttp::field::upgrade, bhttp::field::sec_websocket_version,
    bhttp::field::origin,     bhttp::field::host,    bhttp::field::sec_websocket_key};

// Lines of the input: the first is the method; each later one is a header whose first byte picks the name.
http::Message fromLines(std::string_view data) {
    http::Message m;
    m.target("/ws/notes.md");
    m.version(11);
    bool first = true;
    while (!data.empty()) {
        size_t end = std::min(data.find('\n'), data.size());
        std::string_view line = data.substr(0, end);
        data.remove_prefix(std::min(end + 1, data.size()));
        if (first) {
            m.method_string(line);
            first = false;
        } else if (!line.empty()) {
            m.insert(fields[static_cast<unsigned char>(line[0]) % fields.size()], line.substr(1));
        }
    }
    return m;
}

// The input as the server's parser reads it, after a fixed request line.
std::optional<http::Message> fromParser(std::string_view data) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.eager(false);
    std::string head = "GET /ws/notes.md HTTP/1.1\r\n" + std::string(data) + "\r\n\r\n";
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(head), ec);
    if (ec || !parser.is_header_done())
        return std::nullopt;
    return parser.release();
}

void check(const http::Message &m) {
    for (auto [name, token] : {std::pair{bhttp::field::connection, "upgrade"},
                               {bhttp::field::upgrade, "websocket"},
                               {bhttp::field::sec_websocket_version, "13"}})
        require(websocket::hasToken(m, name, token) == plainHasToken(m, name, token));

    bool originAllowed = websocket::originAllowed(m);
    if (m.find(bhttp::field::origin) == m.end())
        require(originAllowed);

    std::string_view key = m[bhttp::field::sec_websocket_key];
    boost::system::error_code expected;
    if (!plainHasToken(m, bhttp::field::connection, "upgrade"))
        expected = Refusal::noConnectionUpgrade;
    else if (!plainHasToken(m, bhttp::field::upgrade, "websocket"))
        expected = Refusal::noUpgradeWebsocket;
    else if (m.method_string() != "GET")
        expected = Refusal::notGet;
    else if (!plainHasToken(m, bhttp::field::sec_websocket_version, "13"))
        expected = Refusal::otherVersion;
    else if (!originAllowed)
        expected = Refusal::otherOrigin;
    else if (key.empty() || key.size() > websocket::maxKeyBytes)
        expected = Refusal::badKey;
    require(websocket::refusal(m) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    std::string_view data(reinterpret_cast<const char *>(bytes), size);
    check(fromLines(data));
    if (std::optional<http::Message> parsed = fromParser(data))
        check(*parsed);
    return 0;
}
