/*
 * Sends answers that are a head alone. A redirect is one with a Location field, or a plain-text
 * 414 when `location` holds an error.
 */
#include "http/empty_answer.hpp"

#include "http/answers.hpp"
#include "http/error_answer.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <utility>

namespace http {

namespace beast_http = boost::beast::http;

boost::asio::awaitable<void> writeEmpty(ResponseWriter &w, beast_http::status s, beast_http::field name,
                                        std::string value) {
    beast_http::response<beast_http::empty_body> res{s, responseVersion};
    if (!value.empty())
        res.set(name, value);
    // A 304 carries no length: one of 0 would describe the file as empty.
    if (s != beast_http::status::not_modified)
        res.prepare_payload();
    // The write may suspend; `res` lives in this coroutine's frame, so it stays valid until the
    // write ends.
    co_await w.write(res);
}

boost::asio::awaitable<void> writeRedirect(ResponseWriter &w, boost::system::result<std::string> location) {
    if (!location)
        co_return co_await writeError(w, answers::uriTooLong);
    // The string moves into writeEmpty's by-value parameter, so nothing is copied.
    co_await writeEmpty(w, beast_http::status::moved_permanently, beast_http::field::location,
                        std::move(*location));
}

} // namespace http
