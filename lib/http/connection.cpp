#include "http/connection.hpp"

#include "http/error_answer.hpp"
#include "http/host_check.hpp"
#include "http/limits.hpp"
#include "http/linger.hpp"
#include "http/request_read.hpp"
#include "http/target_decode.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdint>

namespace http {
namespace {

namespace beast_http = boost::beast::http;
using boost::system::error_code;

enum class After { next, close, leave };

// What a handler that took the connection over left to run on it.
using Continuation = std::optional<boost::asio::awaitable<void>>;

// What every answer on a connection goes through, held by serveRequests while it reads requests.
struct Link {
    Stream &stream;
    boost::beast::flat_buffer &buffer;
    StallWatch &watch;
    Continuation &next;
};

bool isParseError(const error_code &ec) {
    return ec.category() == error_code(beast_http::error::bad_target).category();
}

// The answer to a request that could not be read, or false when the client has simply gone.
boost::asio::awaitable<bool> refuseUnreadable(const Link &link, const error_code &ec) {
    if (ec == beast_http::error::end_of_stream || ec == beast_http::error::partial_message ||
        !isParseError(ec))
        co_return false;
    ResponseWriter w(link.stream, link.buffer, link.watch, false);
    if (ec == beast_http::error::header_limit)
        co_await writeError(w, answers::headerTooLarge);
    else if (ec == beast_http::error::body_limit)
        co_await writeError(w, answers::bodyTooLarge);
    else
        co_await writeError(w, answers::badRequest);
    co_return true;
}

// A handler that wrote nothing and noted no failure has answered with an empty 200.
boost::asio::awaitable<void> answerEmpty(ResponseWriter &w) {
    beast_http::response<beast_http::empty_body> res{beast_http::status::ok, responseVersion};
    res.prepare_payload();
    co_await w.write(res);
}

// Answers a request by a name this server isn't reached by, before anything is read or served for it;
// nullopt when the request may go on.
boost::asio::awaitable<std::optional<After>> refuseHost(const Link &link, const Message &message) {
    error_code refused = checkHost(message, machineName());
    if (!refused)
        co_return std::nullopt;
    bool head = message.method() == beast_http::verb::head;
    if (refused == Errc::hostMalformed) {
        ResponseWriter w(link.stream, link.buffer, link.watch, false, head);
        co_await writeError(w, answers::badRequest);
        co_return After::close;
    }
    ResponseWriter w(link.stream, link.buffer, link.watch, message.keep_alive(), head, message.version());
    co_await writeError(w, answers::hostNotAllowed);
    co_return w.keepAlive() ? After::next : After::close;
}

boost::asio::awaitable<After> answer(const Link &link, Message message, const Router &router) {
    if (std::optional<After> refused = co_await refuseHost(link, message))
        co_return *refused;
    bool head = message.method() == beast_http::verb::head;
    boost::system::result<Target> target = decodeTarget(message.target());
    if (!target) {
        ResponseWriter w(link.stream, link.buffer, link.watch, false, head);
        co_await writeError(w, answers::badRequest);
        co_return After::close;
    }
    ResponseWriter w(link.stream, link.buffer, link.watch, message.keep_alive(), head, message.version());
    Request request{std::move(message), std::move(target->path), std::move(target->query), {}};
    co_await router.serve(w, request);
    if (w.takenOver()) {
        link.next = w.takeContinuation();
        co_return After::leave;
    }
    if (!w.responded() && !w.failure())
        co_await answerEmpty(w);
    co_return w.keepAlive() ? After::next : After::close;
}

// Reads and answers requests until the connection ends or a handler takes it over; then what that handler
// left to run on it.
boost::asio::awaitable<Continuation> serveRequests(boost::asio::ip::tcp::socket socket, const Router *router,
                                                   IdleConnections *idle) {
    Stream stream(std::move(socket));
    boost::beast::flat_buffer buffer;
    StallWatch watch(stream.socket());
    Continuation next;
    Link link{stream, buffer, watch, next};
    while (true) {
        if (buffer.size() == 0) {
            error_code ended = co_await waitWhileIdle(idle, &stream.socket(), &buffer);
            if (ended)
                co_return std::nullopt;
        }
        RequestParser parser;
        parser.header_limit(limits::headerBytes);
        parser.body_limit(limits::bodyBytes);
        error_code ec = co_await readRequest(stream, buffer, parser, watch);
        if (ec) {
            if (co_await refuseUnreadable(link, ec))
                co_await closeGracefully(stream, buffer);
            co_return std::nullopt;
        }
        After after = co_await answer(link, parser.release(), *router);
        if (after == After::leave)
            co_return std::move(next);
        if (after == After::close) {
            co_await closeGracefully(stream, buffer);
            co_return std::nullopt;
        }
    }
}

// Runs the connection's requests, then what a handler left to run on it. The frame waits as long as that
// runs (a live page's whole life), so it holds only the requests' coroutine, not the socket and the rest
// that are given to it.
boost::asio::awaitable<void> runConnection(boost::asio::awaitable<Continuation> requests) {
    Continuation next = co_await std::move(requests);
    if (next)
        co_await std::move(*next);
}

} // namespace

boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Router *router,
                                             IdleConnections *idle) {
    return runConnection(serveRequests(std::move(socket), router, idle));
}

} // namespace http
