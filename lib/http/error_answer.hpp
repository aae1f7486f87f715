// The plain-text error answer: "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff" and the text
// with a newline.
#pragma once

#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include <string_view>

namespace http {

boost::asio::awaitable<void> writeError(ResponseWriter &w, boost::beast::http::status status,
                                        std::string_view text);

} // namespace http
