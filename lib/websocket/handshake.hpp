// The WebSocket handshake's refusal table, checked in its order, and the answer to a refusal.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <type_traits>

namespace websocket {

// The longest Sec-WebSocket-Key the upgrade can answer: the base64 form of 16 bytes.
inline constexpr std::size_t maxKeyBytes = 24;

// Why a request can't be upgraded, one per row of the table, in its order.
enum class Refusal {
    beforeHttp11 = 1,
    noConnectionUpgrade,
    noUpgradeWebsocket,
    notGet,
    otherVersion,
    otherOrigin,
    badKey, // missing, empty, or longer than maxKeyBytes
};

boost::system::error_code make_error_code(Refusal r);

// The first refusal that applies to the request; no error when it may be upgraded.
boost::system::error_code refusal(const http::Message &m);

// The status a refusal is answered with: 405 for the method, 403 for the origin, 400 for the rest.
boost::beast::http::status refusalStatus(const boost::system::error_code &refused);

// Answers a refusal: its status, "Sec-Websocket-Version: 13", plain text marked nosniff, and the status's
// reason phrase with a newline as the body.
boost::asio::awaitable<void> refuse(http::ResponseWriter &w, boost::system::error_code refused);

} // namespace websocket

template <> struct boost::system::is_error_code_enum<websocket::Refusal> : std::true_type {};
