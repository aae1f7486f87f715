// The plain-text error answer: "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff" and the text
// with a newline.
#pragma once

#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string_view>

namespace http {

using ErrorResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The answer itself, for callers that add a header of their own to it.
ErrorResponse errorResponse(boost::beast::http::status status, std::string_view text);

boost::asio::awaitable<void> writeError(ResponseWriter &w, boost::beast::http::status status,
                                        std::string_view text);

// 503 "503 Service Unavailable": a file couldn't be opened for lack of descriptors, so trying again is the
// true answer.
boost::asio::awaitable<void> writeUnavailable(ResponseWriter &w);

} // namespace http
