#include "http/error_answer.hpp"

namespace http {

ErrorResponse errorResponse(boost::beast::http::status status, std::string_view text) {
    ErrorResponse res{status, 11};
    res.set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.body().reserve(text.size() + 1);
    res.body().append(text).push_back('\n');
    res.prepare_payload();
    return res;
}

boost::asio::awaitable<void> writeError(ResponseWriter &w, boost::beast::http::status status,
                                        std::string_view text) {
    ErrorResponse res = errorResponse(status, text);
    co_await w.write(res);
}

boost::asio::awaitable<void> writeUnavailable(ResponseWriter &w) {
    co_await writeError(w, boost::beast::http::status::service_unavailable, "503 Service Unavailable");
}

} // namespace http
