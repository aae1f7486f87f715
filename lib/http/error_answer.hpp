// The plain-text error answer: "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff" and the text
// with a newline.
#pragma once

#include "http/answers.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http {

using ErrorResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The answer itself, for callers that add a header of their own to it.
ErrorResponse errorResponse(PlainError error);

boost::asio::awaitable<void> writeError(ResponseWriter &w, PlainError error);

// 503: a file couldn't be opened for lack of descriptors, so trying again is the true answer.
boost::asio::awaitable<void> writeUnavailable(ResponseWriter &w);

// 503 with Retry-After: the work in flight fills the memory budget, and room comes back within seconds.
boost::asio::awaitable<void> writeBusy(ResponseWriter &w);

} // namespace http
