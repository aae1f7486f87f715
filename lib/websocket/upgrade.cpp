/*
 * Turns an HTTP request into an open WebSocket. A refused request is answered on w, before the
 * connection is touched; past that point the connection belongs to the new stream, and a failure
 * closes it. The stream is configured before the accept, so that its timeout covers the handshake,
 * and the accept is given a rewritten request.
 */
#include "websocket/upgrade.hpp"

#include "websocket/error.hpp"
#include "websocket/handshake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace websocket {
namespace {

namespace bhttp = boost::beast::http;
namespace bws = boost::beast::websocket;

void configure(Stream &ws, const Settings &settings) {
    // The TCP stream's own timer must be off, or it would run alongside the WebSocket stream's
    // timeouts.
    boost::beast::get_lowest_layer(ws).expires_never();
    bws::stream_base::timeout timeout{};
    timeout.handshake_timeout = settings.handshakeTimeout.value_or(bws::stream_base::none());
    timeout.idle_timeout = bws::stream_base::none();
    timeout.keep_alive_pings = false;
    ws.set_option(timeout);
    ws.auto_fragment(false);
    ws.read_message_max(settings.messageLimitBytes);
    ws.write_buffer_bytes(settings.writeBufferBytes);
}

// The request in the one form the library's accept takes without checks of its own (it reads tokens,
// versions and methods differently): the refusal table has already passed it.
http::Message canonical(const http::Message &m) {
    http::Message c{bhttp::verb::get, m.target(), 11};
    c.set(bhttp::field::host, m[bhttp::field::host]);
    c.set(bhttp::field::connection, "upgrade");
    c.set(bhttp::field::upgrade, "websocket");
    c.set(bhttp::field::sec_websocket_version, "13");
    // The client checks the answer against the key it sent, so this value is copied as it came.
    c.set(bhttp::field::sec_websocket_key, m[bhttp::field::sec_websocket_key]);
    return c;
}

} // namespace

boost::asio::awaitable<Upgrade> upgrade(http::ResponseWriter &w, const http::Message &m, Settings settings) {
    if (boost::system::error_code refused = refusal(m)) {
        co_await refuse(w, refused);
        co_return Upgrade(boost::system::in_place_value, std::nullopt);
    }
    Stream ws(std::move(w.takeOver()));
    // ws isn't given this buffer, so bytes already in it would be missing from the frames it
    // reads.
    if (w.buffer().size() != 0) {
        closeConnection(ws);
        co_return Upgrade(boost::system::in_place_error, make_error_code(Errc::dataBeforeHandshake));
    }
    configure(ws, settings);
    http::Message request = canonical(m);
    // as_tuple returns the error as a value; thrown, it would skip the close below.
    auto [ec] = co_await ws.async_accept(request, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
        closeConnection(ws);
        co_return Upgrade(boost::system::in_place_error, ec);
    }
    co_return Upgrade(boost::system::in_place_value, std::move(ws));
}

void closeConnection(Stream &ws) {
    ws.next_layer().close();
}

} // namespace websocket
