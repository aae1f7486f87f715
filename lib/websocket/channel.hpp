// The connection a WebSocket session runs over: the HTTP connection's socket, taken over, closed at once
// when the session's closing handshake is done (the library would wait for the client to close first, for
// as long as it likes), answering the client's close frame with the code worked out by CloseWatch, sending
// the switching-protocols answer with the handshake's own fields only, and closed when the peer takes no
// byte of a write for the stall limit.
#pragma once

#include "console/exact_allocator.hpp"
#include "http/response_writer.hpp"
#include "websocket/close_reply.hpp"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace websocket {

// An HTTP response head without its Server field.
std::string withoutServerField(std::string head);

class Channel {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    // Takes the HTTP stream's socket alone, leaving its timers behind: the stall watch bounds the writes and
    // nothing bounds the reads. Built in place inside the WebSocket stream, which never moves it: the stall
    // watch holds its address.
    explicit Channel(http::Stream &&stream) : socket_(std::move(stream.socket())), stall_(socket_) {}
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket &next_layer() noexcept { return socket_; }
    const boost::asio::ip::tcp::socket &next_layer() const noexcept { return socket_; }
    // What tells whether the peer takes the bytes of a write: for the memory budget to close it if not.
    http::StallWatch &watch() noexcept { return stall_; }

    template <class Buffers, class Token> auto async_read_some(const Buffers &buffers, Token &&token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<Buffers>{&socket_, &watch_, buffers}, token, socket_);
    }

    // Each piece of a write gives the peer the stall limit afresh to take bytes; no limit runs between
    // writes, while the session waits for a save.
    template <class Buffers, class Token> auto async_write_some(const Buffers &buffers, Token &&token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WriteOp<Buffers>{this, buffers, false}, token, socket_);
    }

    // Sends what the socket takes at once of a frame the caller made, from its byte `sent` on, adding what
    // went to `sent`; nothing while a write of the library's is under way. No operation is started: on
    // thousands of sessions per save the library's write path costs more than the system call.
    boost::system::error_code sendNow(boost::asio::const_buffer frame, std::size_t &sent);

    // Sends the rest of a frame that sendNow began, once any write of the library's has ended; the
    // library's writes wait for it in turn, so that frames never interleave. Each piece gives the peer the
    // stall limit afresh, as the library's writes do.
    template <class Token>
    auto async_send_rest(boost::asio::const_buffer frame, std::size_t sent, Token &&token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(
            SendRestOp{this, frame, sent}, token, socket_);
    }

    // Ends the connection at once; errors are of no interest.
    void close();

private:
    // Whose frame is going out, so that the other waits for its end.
    enum class Writer : unsigned char { none, library, own };
    // The socket's operations take blocks of their own size, given back to the system when done, not the
    // thread's spare ones: those are handed to whatever operation comes next, and one of a session's waits
    // would keep the larger block of, say, the handshake's write for the page's whole life.
    template <class Handler> static auto exactly(Handler &&handler) {
        return boost::asio::bind_allocator(console::ExactAllocator<void>(), std::forward<Handler>(handler));
    }

    // Straight on the socket, with no time limit.
    template <class Buffers> struct ReadOp {
        boost::asio::ip::tcp::socket *socket;
        CloseWatch *watch;
        Buffers buffers;

        template <class Self> void operator()(Self &self) {
            socket->async_read_some(buffers, exactly(std::move(self)));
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
            if (channel->writer_ == Writer::own) {
                channel->waitForTurn(std::move(self));
                return;
            }
            channel->writer_ = Writer::library;
            channel->stall_.limitStall();
            if (std::optional<std::string> bytes = channel->replacement(buffers)) {
                // Held by the channel, which stays put while the operation moves from handler to handler.
                channel->ownBytes_ = std::move(*bytes);
                replaced = true;
                boost::asio::async_write(channel->socket_, boost::asio::buffer(channel->ownBytes_),
                                         exactly(std::move(self)));
                return;
            }
            channel->socket_.async_write_some(buffers, exactly(std::move(self)));
        }
        template <class Self> void operator()(Self &self, boost::system::error_code ec, std::size_t n) {
            channel->stall_.stop();
            channel->endTurn();
            if (replaced)
                std::string().swap(channel->ownBytes_); // an idle session keeps none of it
            self.complete(ec, replaced && !ec ? boost::asio::buffer_size(buffers) : n);
        }
    };

    // The rest of a frame of ours, from byte `sent` on.
    struct SendRestOp {
        Channel *channel;
        boost::asio::const_buffer frame;
        std::size_t sent;

        template <class Self> void operator()(Self &self) {
            if (channel->writer_ == Writer::library) {
                channel->waitForTurn(std::move(self));
                return;
            }
            channel->writer_ = Writer::own;
            sendPiece(self);
        }
        template <class Self> void operator()(Self &self, boost::system::error_code ec, std::size_t n) {
            channel->stall_.stop();
            sent += n;
            if (!ec && sent < frame.size()) {
                sendPiece(self);
                return;
            }
            channel->endTurn();
            self.complete(ec);
        }
        template <class Self> void sendPiece(Self &self) {
            channel->stall_.limitStall();
            channel->socket_.async_write_some(frame + sent, exactly(std::move(self)));
        }
    };

    // The writer that waits starts again, on the socket's thread, once the other has ended its frame: the
    // library's write goes on from its completion at once, so a waiter started there would cut into it.
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void resume() = 0;
    };
    template <class Self> struct WaitingOp : Waiter {
        explicit WaitingOp(Self &&self) : self(std::move(self)) {}
        void resume() override { self(); }
        Self self;
    };
    template <class Self> void waitForTurn(Self &&self) {
        waiting_ = std::make_unique<WaitingOp<Self>>(std::move(self));
    }
    void endTurn();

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

    boost::asio::ip::tcp::socket socket_;
    http::StallWatch stall_;
    CloseWatch watch_;
    bool answeringHandshake_ = true;  // the first write is the switching-protocols answer
    std::string ownBytes_;            // what goes out in place of the library's bytes
    Writer writer_ = Writer::none;    // set while the socket's write goes on, and while a frame is unfinished
    std::unique_ptr<Waiter> waiting_; // the writer that waits for the other's frame
};

// The library's teardown once the closing handshake is done, or the connection failed: close now.
template <class Handler> void async_teardown(boost::beast::role_type, Channel &channel, Handler &&handler) {
    channel.close();
    boost::asio::post(channel.get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                                               boost::system::error_code()));
}

} // namespace websocket
