// What a handler answers through: the connection's stream, whether it stays open afterwards, and the
// hand-over of the connection to another protocol.
#pragma once

#include "http/limits.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <tuple>

namespace http {

using Stream = boost::beast::tcp_stream;

class ResponseWriter {
public:
    // `headOnly` for a HEAD request: responses go out without their body.
    ResponseWriter(Stream &stream, boost::beast::flat_buffer &buffer, bool keepAlive, bool headOnly = false)
        : stream_(stream), buffer_(buffer), keepAlive_(keepAlive), headOnly_(headOnly) {}

    // Sends a whole response. A failed write (the client has gone, or took no bytes for the stall limit)
    // only closes the connection afterwards.
    template <class Body, class Fields>
    boost::asio::awaitable<void> write(boost::beast::http::response<Body, Fields> &res) {
        namespace beast_http = boost::beast::http;
        responded_ = true;
        res.keep_alive(keepAlive());
        beast_http::response_serializer<Body, Fields> serializer{res};
        serializer.split(headOnly_);
        auto sent = [&] { return headOnly_ ? serializer.is_header_done() : serializer.is_done(); };
        boost::system::error_code ec;
        // Piece by piece, so that the limit applies to each wait for the peer to take bytes, not to the
        // whole.
        while (!ec && !sent()) {
            stream_.expires_after(limits::stall);
            std::tie(ec, std::ignore) = co_await beast_http::async_write_some(
                stream_, serializer, boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        stream_.expires_never();
        if (ec)
            failed_ = true;
    }

    // For answers written piece by piece (large files): the raw stream, and noteFailure() on a failed write.
    // Each call gives the next piece the stall limit afresh. A HEAD request never reaches a handler that
    // does this (routes that serve files are GET only).
    Stream &stream() {
        responded_ = true;
        stream_.expires_after(limits::stall);
        return stream_;
    }
    void noteFailure() { failed_ = true; }
    bool failed() const { return failed_; }
    // Whether the connection serves another request after this one.
    bool keepAlive() const { return keepAlive_ && !failed_; }
    bool responded() const { return responded_; }

    // Takes the connection over for another protocol: the HTTP loop will neither read nor write it again
    // and leaves closing it to the new owner. The buffer holds any bytes read past the request.
    Stream &takeOver() {
        takenOver_ = true;
        return stream_;
    }
    boost::beast::flat_buffer &buffer() { return buffer_; }
    bool takenOver() const { return takenOver_; }

private:
    Stream &stream_;
    boost::beast::flat_buffer &buffer_;
    bool keepAlive_;
    bool headOnly_;
    bool failed_ = false;
    bool responded_ = false;
    bool takenOver_ = false;
};

} // namespace http
