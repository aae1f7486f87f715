#include "http/request_read.hpp"

#include "http/ascii_case.hpp"
#include "http/field_text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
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

// A body framed by anything but chunked as the last coding has no length a server can know: a proxy in
// front may have read it differently, so the request is refused rather than guessed at.
error_code transferCodingFault(const RequestParser &parser) {
    auto [first, last] = parser.get().equal_range(beast_http::field::transfer_encoding);
    if (first == last)
        return {};
    std::string_view lastCoding;
    for (auto it = first; it != last; ++it)
        anyListElement(it->value(), [&](std::string_view coding) {
            if (!coding.empty())
                lastCoding = coding;
            return false;
        });
    if (!equalsIgnoringCase(lastCoding, "chunked") || !parser.chunked())
        return beast_http::error::bad_transfer_encoding;
    return {};
}

bool expectsContinue(const RequestParser &parser) {
    const auto &m = parser.get();
    return m.version() >= 11 && !parser.is_done() &&
           equalsIgnoringCase(m[beast_http::field::expect], "100-continue");
}

// The parser looks for CR LF alone, so a chunk line ended by a bare LF would be waited on for ever. What it
// leaves unparsed in a chunked body is always part of a line (it takes chunk data as it comes).
bool holdsBareLineFeed(const RequestParser &parser, const boost::beast::flat_buffer &buffer) {
    if (!parser.is_header_done() || !parser.chunked())
        return false;
    std::string_view rest(static_cast<const char *>(buffer.data().data()), buffer.size());
    for (std::size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n', lf + 1))
        if (lf == 0 || rest[lf - 1] != '\r')
            return true;
    return false;
}

// Checks the header once it is whole, and tells a client that waits for it to send the body.
boost::asio::awaitable<error_code> afterHeader(Stream &stream, const RequestParser &parser) {
    if (error_code fault = transferCodingFault(parser))
        co_return fault;
    if (!expectsContinue(parser))
        co_return error_code();
    static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await boost::asio::async_write(stream, boost::asio::buffer(interim),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ec;
}

// The wait for a request's first byte has no limit; from that byte on, its header block has the header
// limit to arrive whole, and what follows it none again. Called before each read.
void limitHeaderTime(StallWatch &watch, const boost::beast::flat_buffer &buffer, const RequestParser &parser,
                     bool &limited) {
    bool started = buffer.size() > 0 || parser.got_some();
    bool inHeader = started && !parser.is_header_done();
    if (inHeader && !limited)
        watch.limitHeader();
    else if (!inHeader && limited)
        watch.stop();
    limited = inHeader;
}

} // namespace

boost::asio::awaitable<error_code> readRequest(Stream &stream, boost::beast::flat_buffer &buffer,
                                               RequestParser &parser, StallWatch &watch) {
    parser.eager(true);
    // A limit the answer before left for its own writes must not limit the wait for this request.
    watch.stop();
    bool limited = false;
    bool headerChecked = false;
    while (!parser.is_done()) {
        error_code ec =
            buffer.size() == 0 ? error_code(beast_http::error::need_more) : parseBuffered(buffer, parser);
        if (ec && ec != beast_http::error::need_more)
            co_return ec;
        if (!headerChecked && parser.is_header_done()) {
            headerChecked = true;
            if (error_code fault = co_await afterHeader(stream, parser))
                co_return fault;
        }
        if (!ec)
            continue;
        if (holdsBareLineFeed(parser, buffer))
            co_return beast_http::error::bad_chunk;
        limitHeaderTime(watch, buffer, parser, limited);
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
    if (limited)
        watch.stop();
    co_return error_code();
}

} // namespace http
