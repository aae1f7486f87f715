#include "websocket/handshake.hpp"

#include "websocket/origin.hpp"
#include "websocket/token_list.hpp"

#include "http/error_answer.hpp"

#include <string>

namespace websocket {

namespace bhttp = boost::beast::http;

std::optional<bhttp::status> refusal(const http::Message &m) {
    if (m.version() < 11)
        return bhttp::status::bad_request;
    if (!hasToken(m, bhttp::field::connection, "upgrade"))
        return bhttp::status::bad_request;
    if (!hasToken(m, bhttp::field::upgrade, "websocket"))
        return bhttp::status::bad_request;
    if (m.method_string() != "GET")
        return bhttp::status::method_not_allowed;
    if (!hasToken(m, bhttp::field::sec_websocket_version, "13"))
        return bhttp::status::bad_request;
    if (!originAllowed(m))
        return bhttp::status::forbidden;
    // A key longer than any real one couldn't be answered, so it is refused like a missing one.
    std::string_view key = m[bhttp::field::sec_websocket_key];
    if (key.empty() || key.size() > maxKeyBytes)
        return bhttp::status::bad_request;
    return std::nullopt;
}

boost::asio::awaitable<void> refuse(http::ResponseWriter &w, bhttp::status status) {
    http::ErrorResponse res = http::errorResponse({status, bhttp::obsolete_reason(status)});
    res.set("Sec-Websocket-Version", "13");
    co_await w.write(res);
}

} // namespace websocket
