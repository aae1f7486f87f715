// Answers without a body: redirects, 304, 405 and 412.
#pragma once

#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/system/result.hpp>

#include <string>

namespace http {

// The status with one optional header field (left out when `value` is empty).
boost::asio::awaitable<void> writeEmpty(ResponseWriter &w, boost::beast::http::status s,
                                        boost::beast::http::field name = boost::beast::http::field::unknown,
                                        std::string value = {});

// A 301 redirect to `location`, or 414 when it couldn't be made: it was too long for a header field.
boost::asio::awaitable<void> writeRedirect(ResponseWriter &w, boost::system::result<std::string> location);

} // namespace http
