/*
 * Builds plain-text errors and writes them; every writer here starts from errorResponse, so their
 * common fields agree.
 */
#include "http/error_answer.hpp"

namespace http {

ErrorResponse errorResponse(PlainError error) {
    ErrorResponse res{error.status, responseVersion};
    res.set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.body().reserve(error.text.size() + 1);
    res.body().append(error.text).push_back('\n');
    // Sets Content-Length from the body, which must be complete by now; a field added afterwards,
    // as in writeBusy, doesn't affect it.
    res.prepare_payload();
    return res;
}

boost::asio::awaitable<void> writeError(ResponseWriter &w, PlainError error) {
    ErrorResponse res = errorResponse(error);
    co_await w.write(res);
}

boost::asio::awaitable<void> writeUnavailable(ResponseWriter &w) {
    co_await writeError(w, answers::unavailable);
}

boost::asio::awaitable<void> writeBusy(ResponseWriter &w) {
    ErrorResponse res = errorResponse(answers::unavailable);
    res.set(boost::beast::http::field::retry_after, "2");
    co_await w.write(res);
}

} // namespace http
