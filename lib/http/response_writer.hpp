// What a handler answers through: the connection's stream, whether it stays open afterwards, and the hand-over
// of the connection to another protocol.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>

#include <tuple>

namespace http {

using Stream = boost::beast::tcp_stream;

class ResponseWriter {
public:
    ResponseWriter(Stream &stream, boost::beast::flat_buffer &buffer, bool keepAlive)
        : stream_(stream), buffer_(buffer), keepAlive_(keepAlive) {}

    // Sends a whole response. A failed write (the client has gone) only closes the connection afterwards.
    template <class Body, class Fields>
    boost::asio::awaitable<void> write(boost::beast::http::response<Body, Fields> &res) {
        res.keep_alive(keepAlive_);
        auto [ec, n] = co_await boost::beast::http::async_write(
            stream_, res, boost::asio::as_tuple(boost::asio::use_awaitable));
        std::ignore = n;
        if (ec)
            keepAlive_ = false;
    }

    // For answers written piece by piece (large files): the raw stream, and noteFailure() on a failed write.
    Stream &stream() { return stream_; }
    void noteFailure() { keepAlive_ = false; }
    bool keepAlive() const { return keepAlive_; }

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
    bool takenOver_ = false;
};

} // namespace http
