#include "http/request_read.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include <stdexcept>

namespace http {
namespace {

namespace beast_http = boost::beast::http;
using boost::system::error_code;

// Feeds the buffered bytes to the parser; need_more when it wants more of them.
error_code parseBuffered(boost::beast::flat_buffer &buffer, RequestParser &parser) {
    error_code ec;
    try {
        buffer.consume(parser.put(buffer.data(), ec));
    } catch (const std::length_error &) {
        ec = beast_http::error::header_limit;
    }
    return ec;
}

error_code atEndOfStream(RequestParser &parser) {
    if (!parser.got_some())
        return beast_http::error::end_of_stream;
    error_code ec;
    parser.put_eof(ec);
    return ec;
}

} // namespace

boost::asio::awaitable<error_code> readRequest(Stream &stream, boost::beast::flat_buffer &buffer,
                                               RequestParser &parser) {
    parser.eager(true);
    while (!parser.is_done()) {
        error_code ec =
            buffer.size() == 0 ? error_code(beast_http::error::need_more) : parseBuffered(buffer, parser);
        if (!ec)
            continue;
        if (ec != beast_http::error::need_more)
            co_return ec;
        std::size_t room = boost::beast::read_size(buffer, 65536);
        if (room == 0)
            co_return beast_http::error::buffer_overflow;
        auto [readFailure, n] = co_await stream.async_read_some(
            buffer.prepare(room), boost::asio::as_tuple(boost::asio::use_awaitable));
        buffer.commit(n);
        if (readFailure == boost::asio::error::eof)
            co_return atEndOfStream(parser);
        if (readFailure)
            co_return readFailure;
    }
    co_return error_code();
}

} // namespace http
