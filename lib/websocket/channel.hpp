// The connection a WebSocket session runs over: the HTTP connection's stream, taken over, closed at once
// when the session's closing handshake is done (the library would wait for the client to close first, for
// as long as it likes), answering the client's close frame with the code worked out by CloseWatch, sending
// the switching-protocols answer with the handshake's own fields only, and closed when the peer takes no
// byte of a write for the stall limit.
#pragma once

#include "http/response_writer.hpp"
#include "websocket/close_reply.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace websocket {

// An HTTP response head without its Server field.
std::string withoutServerField(std::string head);

class Channel {
public:
    using executor_type = http::Stream::executor_type;

    // Built in place inside the WebSocket stream, which never moves it: the stall watch holds its address.
    explicit Channel(http::Stream &&stream) : stream_(std::move(stream)), stall_(stream_) {}
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    executor_type get_executor() noexcept { return stream_.get_executor(); }
    http::Stream &next_layer() noexcept { return stream_; }
    const http::Stream &next_layer() const noexcept { return stream_; }

    template <class Buffers, class Token> auto async_read_some(const Buffers &buffers, Token &&token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<Buffers>{&stream_.socket(), &watch_, buffers}, token, stream_);
    }

    // Each piece of a write gives the peer the stall limit afresh to take bytes; no limit runs between
    // writes, while the session waits for a save.
    template <class Buffers, class Token> auto async_write_some(const Buffers &buffers, Token &&token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WriteOp<Buffers>{this, buffers, false}, token, stream_);
    }

    // Ends the connection at once; errors are of no interest.
    void close();

private:
    // Straight on the socket: the stream's own time limits are never set on a taken-over connection.
    template <class Buffers> struct ReadOp {
        boost::asio::ip::tcp::socket *socket;
        CloseWatch *watch;
        Buffers buffers;

        template <class Self> void operator()(Self &self) {
            socket->async_read_some(buffers, std::move(self));
        }
        template <class Self> void operator()(Self &self, boost::system::error_code ec, std::size_t n) {
            std::size_t left = n;
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
                boost::asio::mutable_buffer b = *it;
                std::size_t here = std::min(left, b.size());
                watch->feed(static_cast<const unsigned char *>(b.data()), here);
                left -= here;
            }
            self.complete(ec, n);
        }
    };

    // Bytes of our own in place of what the library writes, taken whole: its switching-protocols answer
    // without the Server field it adds unasked, and our answer to the client's close frame in place of its.
    template <class Buffers> struct WriteOp {
        Channel *channel;
        Buffers buffers;
        bool replaced = false;

        template <class Self> void operator()(Self &self) {
            channel->stall_.limitStall();
            if (std::optional<std::string> bytes = channel->replacement(buffers)) {
                // Held by the channel, which stays put while the operation moves from handler to handler.
                channel->ownBytes_ = std::move(*bytes);
                replaced = true;
                boost::asio::async_write(channel->stream_.socket(), boost::asio::buffer(channel->ownBytes_),
                                         std::move(self));
                return;
            }
            channel->stream_.socket().async_write_some(buffers, std::move(self));
        }
        template <class Self> void operator()(Self &self, boost::system::error_code ec, std::size_t n) {
            channel->stall_.stop();
            if (replaced)
                std::string().swap(channel->ownBytes_); // an idle session keeps none of it
            self.complete(ec, replaced && !ec ? boost::asio::buffer_size(buffers) : n);
        }
    };

    template <class Buffers> std::optional<std::string> replacement(const Buffers &buffers) {
        if (std::exchange(answeringHandshake_, false)) {
            std::string head(boost::asio::buffer_size(buffers), '\0');
            boost::asio::buffer_copy(boost::asio::buffer(head), buffers);
            return withoutServerField(std::move(head));
        }
        unsigned char first = 0;
        boost::asio::buffer_copy(boost::asio::buffer(&first, 1), buffers);
        if (first != closeFrameStart)
            return std::nullopt;
        std::optional<std::uint16_t> code = watch_.takeReply();
        if (!code)
            return std::nullopt;
        return std::string{static_cast<char>(closeFrameStart), '\x02', static_cast<char>(*code >> 8),
                           static_cast<char>(*code & 0xff)};
    }

    static constexpr unsigned char closeFrameStart = 0x88; // final, opcode close

    http::Stream stream_;
    http::StallWatch stall_;
    CloseWatch watch_;
    bool answeringHandshake_ = true; // the first write is the switching-protocols answer
    std::string ownBytes_;           // what goes out in place of the library's bytes
};

// The library's teardown once the closing handshake is done, or the connection failed: close now.
template <class Handler> void async_teardown(boost::beast::role_type, Channel &channel, Handler &&handler) {
    channel.close();
    boost::asio::post(channel.get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                                               boost::system::error_code()));
}

} // namespace websocket
