// The WebSocket handshake's refusal table, checked in its order, and the answer to a refusal.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include <cstddef>
#include <optional>

namespace websocket {

// The longest Sec-WebSocket-Key the upgrade can answer: the base64 form of 16 bytes.
inline constexpr std::size_t maxKeyBytes = 24;

// The status of the first refusal that applies to the request, or nullopt when it may be upgraded.
std::optional<boost::beast::http::status> refusal(const http::Message &m);

// Answers a refusal: the status, "Sec-Websocket-Version: 13", plain text marked nosniff, and the status's
// reason phrase with a newline as the body.
boost::asio::awaitable<void> refuse(http::ResponseWriter &w, boost::beast::http::status status);

} // namespace websocket
