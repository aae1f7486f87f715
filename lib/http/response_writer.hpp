// What a handler answers through: the connection's stream, whether it stays open afterwards, and the
// hand-over of the connection to another protocol.
#pragma once

#include "http/answers.hpp"
#include "http/range.hpp"
#include "http/stall_clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <optional>
#include <utility>

namespace http {

using Stream = boost::beast::tcp_stream;

class ResponseWriter {
public:
    // `headOnly` for a HEAD request: responses go out without their body.
    ResponseWriter(Stream &stream, boost::beast::flat_buffer &buffer, StallWatch &watch, bool keepAlive,
                   bool headOnly = false, unsigned requestVersion = responseVersion)
        : stream_(stream), buffer_(buffer), watch_(watch), keepAlive_(keepAlive), headOnly_(headOnly),
          requestVersion_(requestVersion) {}

    // Sends a whole response. A failed write (the client has gone, or took no bytes for the stall limit)
    // only closes the connection afterwards.
    // One overload per body the handlers answer with, compiled once in response_writer.cpp rather than in
    // every file that answers.
    boost::asio::awaitable<void> write(boost::beast::http::response<boost::beast::http::string_body> &res);
    boost::asio::awaitable<void> write(boost::beast::http::response<boost::beast::http::empty_body> &res);

    // Sends `header`, given its Content-Length here, and the bytes of `range` of the open file `fd` straight
    // from the file. When the file no longer holds them all, the connection is closed afterwards: the
    // length promised can't be kept.
    boost::asio::awaitable<void> writeFileRange(boost::beast::http::response_header<> &&header, int fd,
                                                ByteRange range);

    // For answers written piece by piece (several ranges): the raw stream, and noteFailure() on a failed
    // write. Each call gives the next piece the stall limit afresh. A HEAD request never reaches a handler
    // that does this (routes that serve files are GET only).
    Stream &stream() {
        responded_ = true;
        watch_.limitStall();
        return stream_;
    }
    // Why the answer could not be sent whole; the connection then closes after it. The first failure is
    // kept, and no error is none.
    void noteFailure(const boost::system::error_code &why) {
        if (!failure_)
            failure_ = why;
    }
    // The connection's time limits, through which the memory budget tells whether its peer has stalled.
    StallWatch &watch() { return watch_; }
    const boost::system::error_code &failure() const { return failure_; }
    // Whether the connection serves another request after this one.
    bool keepAlive() const { return keepAlive_ && !failure_; }
    bool responded() const { return responded_; }
    // Says in the header whether the connection persists: an HTTP/1.0 client keeps it only when told so.
    void markPersistence(boost::beast::http::response_header<> &header) const;

    // Takes the connection over for another protocol: the HTTP loop will neither read nor write it again
    // and leaves closing it to the new owner, who may move the stream out. The buffer holds any bytes read
    // past the request.
    Stream &takeOver() {
        takenOver_ = true;
        return stream_;
    }
    boost::beast::flat_buffer &buffer() { return buffer_; }
    bool takenOver() const { return takenOver_; }

    // What the new owner runs on the connection once the HTTP loop and the handler have ended, so that
    // their frames, the request and the HTTP buffer are gone while it lasts.
    void continueWith(boost::asio::awaitable<void> next) { continuation_.emplace(std::move(next)); }
    std::optional<boost::asio::awaitable<void>> takeContinuation() {
        return std::exchange(continuation_, std::nullopt);
    }

private:
    boost::asio::awaitable<void> send(std::string_view head, std::string_view body);

    Stream &stream_;
    boost::beast::flat_buffer &buffer_;
    StallWatch &watch_;
    bool keepAlive_;
    bool headOnly_;
    unsigned requestVersion_;
    boost::system::error_code failure_;
    bool responded_ = false;
    bool takenOver_ = false;
    std::optional<boost::asio::awaitable<void>> continuation_;
};

} // namespace http
