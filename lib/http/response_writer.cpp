#include "http/response_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <tuple>

namespace http {

namespace beast_http = boost::beast::http;

boost::asio::awaitable<void> ResponseWriter::write(beast_http::response<beast_http::string_body> &res) {
    return headOnly_ ? writeHeader(res.base()) : send(res);
}

boost::asio::awaitable<void> ResponseWriter::write(beast_http::response<beast_http::empty_body> &res) {
    return writeHeader(res.base());
}

// A header alone (an empty body, or the answer to HEAD), Content-Length as it is, goes out as a message with
// an empty string body: a single write is compiled for every answer.
boost::asio::awaitable<void> ResponseWriter::writeHeader(beast_http::response_header<> header) {
    beast_http::response<beast_http::string_body> res{std::move(header)};
    co_await send(res);
}

void ResponseWriter::markPersistence(beast_http::response_header<> &header) const {
    if (!keepAlive())
        header.set(beast_http::field::connection, "close");
    else if (requestVersion_ < 11)
        header.set(beast_http::field::connection, "keep-alive");
}

boost::asio::awaitable<void> ResponseWriter::send(beast_http::response<beast_http::string_body> &res) {
    responded_ = true;
    markPersistence(res.base());
    beast_http::response_serializer<beast_http::string_body> serializer{res};
    boost::system::error_code ec;
    // Piece by piece, so that the limit applies to each wait for the peer to take bytes, not to the whole.
    while (!ec && !serializer.is_done()) {
        stream_.expires_after(limits::stall);
        std::tie(ec, std::ignore) = co_await beast_http::async_write_some(
            stream_, serializer, boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    stream_.expires_never();
    if (ec)
        failed_ = true;
}

} // namespace http
