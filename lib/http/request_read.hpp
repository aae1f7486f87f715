// Reading one request from a connection into a parser, with every parser failure returned as a value.
#pragma once

#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Reads until `parser` holds a whole request; from its first byte the header block has the header limit on
// `watch` to arrive whole. Bytes past it stay in `buffer` for the next one. Fails as
// Beast's own read does (end_of_stream when the client closed between requests), with header_limit for
// a single field too large for the fields container, which Beast reports by throwing from inside its read,
// with bad_transfer_encoding when the last transfer coding isn't chunked, and with bad_chunk for a chunk line
// ended by a bare LF. Writes "100 Continue" when the client waits for it before sending the body.
boost::asio::awaitable<boost::system::error_code>
readRequest(Stream &stream, boost::beast::flat_buffer &buffer, RequestParser &parser, StallWatch &watch);

} // namespace http
