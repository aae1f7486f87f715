#include "http/error_answer.hpp"

#include <boost/beast/http/string_body.hpp>

namespace http {

boost::asio::awaitable<void> writeError(ResponseWriter &w, boost::beast::http::status status,
                                        std::string_view text) {
    namespace beast_http = boost::beast::http;
    beast_http::response<beast_http::string_body> res{status, 11};
    res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.body().reserve(text.size() + 1);
    res.body().append(text).push_back('\n');
    res.prepare_payload();
    co_await w.write(res);
}

} // namespace http
