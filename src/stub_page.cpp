// Temporary stand-in while the real handler is written; the build uses page.cpp once it exists.
#include "handlers.hpp"
#include "http/error_answer.hpp"

boost::asio::awaitable<void> getPage(http::ResponseWriter &w, const http::Request &) {
    co_await http::writeError(w, boost::beast::http::status::not_implemented, "not yet");
}
