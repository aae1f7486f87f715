// A request as handlers see it: the parsed message, its decoded path and query, and the matched route's
// variables.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <map>
#include <optional>
#include <string>

namespace http {

using Message = boost::beast::http::request<boost::beast::http::string_body>;

struct Request {
    Message message;
    std::string path;                        // the target's path, percent-escapes decoded
    std::optional<std::string> query;        // the raw query after "?", when the target has one
    std::map<std::string, std::string> vars; // the matched route's variables, decoded
};

} // namespace http
