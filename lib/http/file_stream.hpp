// Writing a response whose body is made of texts and byte ranges of an open file: one range goes straight
// from the file to the socket (a small one is copied and goes with its head), several are streamed through
// one reused buffer with their part headers.
#pragma once

#include "http/range.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace http {

// A text followed by a range of the file (either may be empty).
struct BodyPiece {
    std::string prefix;
    ByteRange range;
};

// Writes the header with its Content-Length and the pieces' bytes. If the file ends
// early or fails to read, the connection is closed, since the promised length can no longer be kept.
boost::asio::awaitable<void> writeFileResponse(ResponseWriter &w,
                                               boost::beast::http::response_header<> header, int fd,
                                               std::vector<BodyPiece> pieces);

} // namespace http
