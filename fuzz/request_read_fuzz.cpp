// Reading a request from any bytes a client sends before it shuts its half of the connection: the read
// always ends, the only thing written back is the interim "100 Continue" and only to a request that asks
// for it, and a request read whole has a body framing a server can know the end of.
#include "http/request_read.hpp"
#include "support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace bhttp = boost::beast::http;
using fuzz::require;

constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";

struct Outcome {
    boost::system::error_code error;
    bool asksToContinue = false;
    bool whole = false;
    bool framed = false; // no Transfer-Encoding, or chunked as the parser reads it
    bool ended = false;
};

boost::asio::awaitable<void> readOne(http::Stream *stream, Outcome *out) {
    boost::beast::flat_buffer buffer;
    http::RequestParser parser;
    http::StallWatch watch(*stream);
    out->error = co_await http::readRequest(*stream, buffer, parser, watch);
    const auto &m = parser.get();
    out->asksToContinue =
        parser.is_header_done() && m.version() >= 11 && m.find(bhttp::field::expect) != m.end();
    out->whole = parser.is_done();
    out->framed = m.find(bhttp::field::transfer_encoding) == m.end() || parser.chunked();
    out->ended = true;
}

// Whatever is left to read on the client's side once the server's side is closed.
std::string drain(int fd) {
    std::string written;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        written.append(chunk, static_cast<std::size_t>(n));
    return written;
}

} // namespace

// Over a local socket pair, written whole before the read starts: inputs too large for its buffer are
// left out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    int ends[2];
    if (size > 64 * 1024 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return 0;
    const int client = ends[1];
    for (std::size_t sent = 0; sent < size;) {
        ssize_t n = ::write(client, data + sent, size - sent);
        require(n > 0);
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);

    Outcome out;
    {
        boost::asio::io_context context;
        http::Stream stream(context);
        stream.socket().assign(boost::asio::ip::tcp::v4(), ends[0]);
        boost::asio::co_spawn(context, readOne(&stream, &out), [](std::exception_ptr e) { require(!e); });
        // Not run() to the end: the stall clock's tick, a second away, would hold it.
        while (!out.ended && context.run_one() != 0) {
        }
    }
    const std::string written = drain(client);
    ::close(client);

    require(out.ended);
    require(written.empty() || (written == interim && out.asksToContinue));
    require(out.error != bhttp::error::need_more);
    if (!out.error)
        require(out.whole && out.framed);
    return 0;
}
