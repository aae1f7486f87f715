#include "http/response_writer.hpp"

#include "http/response_head.hpp"
#include "http/socket_send.hpp"

namespace http {

namespace beast_http = boost::beast::http;

// An awaited result is stored before it is tested, here and in socket_send.cpp: g++ 12 miscompiles
// `if (!co_await ...)`, resuming a finished frame later.
boost::asio::awaitable<void> ResponseWriter::write(beast_http::response<beast_http::string_body> &res) {
    markPersistence(res.base());
    std::string head = headText(res.base());
    std::string_view body = res.body();
    if (headOnly_)
        body = {};
    co_await send(head, body);
}

// A header alone (an empty body, or the answer to HEAD) goes out with its Content-Length as it is.
boost::asio::awaitable<void> ResponseWriter::write(beast_http::response<beast_http::empty_body> &res) {
    markPersistence(res.base());
    std::string head = headText(res.base());
    co_await send(head, std::string_view());
}

boost::asio::awaitable<void> ResponseWriter::writeFileRange(beast_http::response_header<> &&header, int fd,
                                                            ByteRange range) {
    beast_http::response<beast_http::empty_body> res{std::move(header)};
    res.content_length(range.length);
    markPersistence(res.base());
    std::string head = headText(res.base());
    co_await send(head, std::string_view());
    if (range.length == 0 || failure_)
        co_return;
    boost::system::error_code sent = co_await sendFileRange(stream_, watch_, fd, range.start, range.length);
    noteFailure(sent);
}

void ResponseWriter::markPersistence(beast_http::response_header<> &header) const {
    if (!keepAlive())
        header.set(beast_http::field::connection, "close");
    else if (requestVersion_ < 11)
        header.set(beast_http::field::connection, "keep-alive");
}

boost::asio::awaitable<void> ResponseWriter::send(std::string_view head, std::string_view body) {
    responded_ = true;
    boost::system::error_code sent = co_await sendAll(stream_, watch_, head, body);
    noteFailure(sent);
}

} // namespace http
