// Writing an answer with the system calls themselves, waiting on the socket only when it is full: a head and
// a body in one gather write, or a byte range of a file by sendfile(2).
#pragma once

#include "http/stall_clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string_view>

namespace http {

// Sends `head` then `body`. Each time the peer takes bytes the stall limit starts again. The system's error
// when the peer failed or left; bad_descriptor when the connection was closed meanwhile (its peer stalled
// past the limit).
boost::asio::awaitable<boost::system::error_code> sendAll(boost::beast::tcp_stream &stream, StallWatch &watch,
                                                          std::string_view head, std::string_view body);

// Sends `length` bytes of the file from `offset`, never more even if the file has grown. Fails as sendAll
// does, and with eof when the file ends before them: it was truncated while it was sent.
boost::asio::awaitable<boost::system::error_code> sendFileRange(boost::beast::tcp_stream &stream,
                                                                StallWatch &watch, int fd,
                                                                std::uint64_t offset, std::uint64_t length);

} // namespace http
