// The server's answers in one table: the version every status line names, and each plain-text error's
// status and text, written here once.
#pragma once

#include <boost/beast/http/status.hpp>

#include <string_view>

namespace http {

// A server names the version it speaks, not the one it was asked in (RFC 9110 section 2.5); whether the
// connection persists still follows the request's version.
inline constexpr unsigned responseVersion = 11;

// A plain-text error answer: its status, and its text, which the body holds followed by a newline.
struct PlainError {
    boost::beast::http::status status;
    std::string_view text;
};

namespace answers {

using boost::beast::http::status;

inline constexpr PlainError badRequest{status::bad_request, "400 Bad Request"};
inline constexpr PlainError invalidPath{status::bad_request, "invalid URL path"};
inline constexpr PlainError forbidden{status::forbidden, "403 Forbidden"};
inline constexpr PlainError hostNotAllowed{status::forbidden, "403 host not allowed"};
inline constexpr PlainError notFound{status::not_found, "404 page not found"};
inline constexpr PlainError bodyTooLarge{status::payload_too_large, "413 Request Entity Too Large"};
inline constexpr PlainError uriTooLong{status::uri_too_long, "414 URI Too Long"};
inline constexpr PlainError invalidRange{status::range_not_satisfiable, "invalid range"};
inline constexpr PlainError noOverlap{status::range_not_satisfiable, "invalid range: failed to overlap"};
inline constexpr PlainError headerTooLarge{status::request_header_fields_too_large,
                                           "431 Request Header Fields Too Large"};
inline constexpr PlainError internalError{status::internal_server_error, "500 Internal Server Error"};
inline constexpr PlainError unavailable{status::service_unavailable, "503 Service Unavailable"};

} // namespace answers

} // namespace http
