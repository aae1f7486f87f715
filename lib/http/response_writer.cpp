#include "http/response_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <tuple>

namespace http {

namespace beast_http = boost::beast::http;

template <class Body>
boost::asio::awaitable<void> ResponseWriter::writeWhole(beast_http::response<Body> &res) {
    responded_ = true;
    res.keep_alive(keepAlive());
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    boost::system::error_code ec;
    if (headOnly_) {
        beast_http::response_serializer<Body> serializer{res};
        std::tie(ec, std::ignore) = co_await beast_http::async_write_header(stream_, serializer, token);
    } else {
        std::tie(ec, std::ignore) = co_await beast_http::async_write(stream_, res, token);
    }
    if (ec)
        failed_ = true;
}

boost::asio::awaitable<void> ResponseWriter::write(beast_http::response<beast_http::string_body> &res) {
    return writeWhole(res);
}

boost::asio::awaitable<void> ResponseWriter::write(beast_http::response<beast_http::empty_body> &res) {
    return writeWhole(res);
}

} // namespace http
