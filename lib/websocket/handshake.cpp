/*
 * Decides whether a request may become a WebSocket and answers it when it may not. refusal tests
 * one condition after another and returns the first that fails as an error code of the category
 * defined here; a code without an error means the request passed. refusalStatus maps that code to
 * an HTTP status, with which refuse writes the response.
 */
#include "websocket/handshake.hpp"

#include "websocket/origin.hpp"
#include "websocket/token_list.hpp"

#include "http/error_answer.hpp"

#include <string>

namespace websocket {
namespace {

namespace bhttp = boost::beast::http;

class Category : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "websocket handshake"; }
    std::string message(int e) const override {
        switch (static_cast<Refusal>(e)) {
        case Refusal::beforeHttp11:
            return "an upgrade needs HTTP/1.1 or later";
        case Refusal::noConnectionUpgrade:
            return "Connection doesn't list upgrade";
        case Refusal::noUpgradeWebsocket:
            return "Upgrade doesn't list websocket";
        case Refusal::notGet:
            return "an upgrade is asked for with GET";
        case Refusal::otherVersion:
            return "Sec-WebSocket-Version doesn't list 13";
        case Refusal::otherOrigin:
            return "the page is from another origin";
        case Refusal::badKey:
            return "no usable Sec-WebSocket-Key";
        }
        // The switch has no default, so a compiler can warn when a new Refusal lacks a message;
        // values outside the enum end up here.
        return "handshake refusal " + std::to_string(e);
    }
};

} // namespace

boost::system::error_code make_error_code(Refusal r) {
    // One shared object, since the comparisons in refusalStatus match the category as well as the
    // number.
    static const Category category;
    return {static_cast<int>(r), category};
}

boost::system::error_code refusal(const http::Message &m) {
    // The version is ten times the major number plus the minor: HTTP/1.0 gives 10 and is refused,
    // HTTP/1.1 gives 11.
    if (m.version() < 11)
        return Refusal::beforeHttp11;
    if (!hasToken(m, bhttp::field::connection, "upgrade"))
        return Refusal::noConnectionUpgrade;
    if (!hasToken(m, bhttp::field::upgrade, "websocket"))
        return Refusal::noUpgradeWebsocket;
    // Unlike the tokens above, the method is compared with regard to case, so "get" is refused.
    if (m.method_string() != "GET")
        return Refusal::notGet;
    if (!hasToken(m, bhttp::field::sec_websocket_version, "13"))
        return Refusal::otherVersion;
    if (!originAllowed(m))
        return Refusal::otherOrigin;
    // A key longer than any real one couldn't be answered, so it is refused like a missing one.
    std::string_view key = m[bhttp::field::sec_websocket_key];
    // Only the length is tested: 24 characters pass, 25 don't, and the key isn't decoded.
    if (key.empty() || key.size() > maxKeyBytes)
        return Refusal::badKey;
    return {};
}

bhttp::status refusalStatus(const boost::system::error_code &refused) {
    if (refused == Refusal::notGet)
        return bhttp::status::method_not_allowed;
    if (refused == Refusal::otherOrigin)
        return bhttp::status::forbidden;
    return bhttp::status::bad_request;
}

boost::asio::awaitable<void> refuse(http::ResponseWriter &w, boost::system::error_code refused) {
    bhttp::status status = refusalStatus(refused);
    http::ErrorResponse res = http::errorResponse({status, bhttp::obsolete_reason(status)});
    // Sent with every refusal, not just the one for the version.
    res.set("Sec-Websocket-Version", "13");
    co_await w.write(res);
}

} // namespace websocket
