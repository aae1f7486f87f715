// The live update channel: the WebSocket upgrade of /ws/{path}, the watch loop, and `writer`.
#include "conversion.hpp"
#include "handlers.hpp"
#include "resolve.hpp"
#include "shared_note.hpp"
#include "utils.hpp"

#include "console/console.hpp"
#include "console/error_text.hpp"
#include "http/memory_budget.hpp"
#include "watch/watcher.hpp"
#include "websocket/frame.hpp"
#include "websocket/upgrade.hpp"
#include "websocket/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using boost::system::error_code;
namespace bws = boost::beast::websocket;

// No subprotocol is offered (the answer names none) and nothing is compressed (the stream type can't).
const websocket::Settings upgrader{
    .handshakeTimeout = std::nullopt,
    .readBufferBytes = 1024,
    .writeBufferBytes = 1024,
    .messageLimitBytes = 4096,
};

// Bounds the closing handshake of a session refused after the upgrade, so a silent peer can't hold it.
constexpr std::chrono::seconds closeTimeout{5};

// The note at path converted, its bytes made valid UTF-8 as a text message needs and framed as one, the
// conversion taking its room in the memory budget first. None when the note is unavailable (no free
// descriptor, it now leads out, or no room came in time): an empty fragment would blank the page.
awaitable<Update> convertNote(std::string path) {
    std::optional<http::MemoryClaim> conversion;
    boost::system::result<std::string> html = co_await noteFragment(path, &conversion);
    if (!html) {
        console::log({"error:", failure("open", path, html.error()).message});
        co_return nullptr;
    }
    std::string frame = websocket::textFrame(websocket::toValidUtf8(std::move(*html)));
    const std::size_t size = frame.size();
    co_return std::make_shared<UpdateBytes>(UpdateBytes{std::move(frame), http::processBudget().count(size)});
}

// Named once, not in each session's frame: g++ 12 mishandles a temporary std::function built inside a
// co_await expression.
const SharedNote::Convert convertWithBudget = convertNote;

// Sends the update, one text message in one frame; nothing when there is none. A page that takes no byte
// of it for the stall limit loses its connection (the channel sees to it), which fails the write.
awaitable<error_code> writer(websocket::Stream &ws, HeldUpdate update) {
    if (!update.get())
        co_return error_code{};
    const boost::asio::const_buffer frame = boost::asio::buffer(update.get()->frame);
    co_return co_await websocket::sendFrame(ws, frame);
}

// Sends what the session owes for the write of notification id: the update that holds it, converting the
// note first when none does yet; nothing when what it has sent holds it already. A frame of its own, made
// only while it sends: an idle page keeps none of it.
awaitable<error_code> sendUpdate(websocket::Stream *ws, NoteSession *session, std::uint64_t id) {
    std::optional<HeldUpdate> update = updateAtOnce(*session, id);
    if (!update)
        update = co_await updateFor(session, id, convertWithBudget);
    co_return co_await writer(*ws, std::move(*update));
}

// Tells the page that the session ends for a failure of ours (1011); the wait for its answer is bounded.
awaitable<void> closeWithInternalError(websocket::Stream &ws) {
    bws::stream_base::timeout timeout{};
    timeout.handshake_timeout = closeTimeout;
    timeout.idle_timeout = bws::stream_base::none();
    ws.set_option(timeout);
    co_await ws.async_close(bws::close_code::internal_error, boost::asio::as_tuple(use_awaitable));
}

// What the notices taken at once ask of the session.
struct Backlog {
    std::uint64_t newestWrite = 0; // the notification of the newest write among them; 0: none
    bool ended = false;            // the watcher can deliver nothing more
};

// Logs one notice, unless another session of the note has, and adds it to the backlog.
void take(const watch::Notice &notice, SharedNote &note, Backlog &backlog) {
    if (const auto *error = std::get_if<watch::Error>(&notice)) {
        console::log({"error:", error->text});
        backlog.ended = backlog.ended || error->final;
        return;
    }
    const auto &event = std::get<watch::Event>(notice);
    const bool logs = note.firstToLog(event.id);
    if (logs)
        console::log({"event:", watch::toText(event)});
    if ((event.ops & watch::Write) == 0)
        return;
    if (logs)
        console::log({"modified file:", event.path});
    backlog.newestWrite = std::max(backlog.newestWrite, event.id);
}

// Takes all the notices that wait: what they ask of the session; none when none waits. Not in the session's
// frame, which would keep room for a notice for the page's whole life.
std::optional<Backlog> takeAll(watch::Watcher &watcher, SharedNote &note) {
    std::optional<watch::Notice> notice = watch::poll(watcher);
    if (!notice)
        return std::nullopt;
    Backlog backlog;
    do
        take(*notice, note, backlog);
    while ((notice = watch::poll(watcher)));
    return backlog;
}

// A watcher armed on path, or why there is none.
boost::system::result<std::shared_ptr<watch::Watcher>> armedWatcher(boost::asio::any_io_executor executor,
                                                                    const std::string &path) {
    auto created = watch::Watcher::create(std::move(executor));
    if (!created)
        return created.error();
    if (error_code ec = (*created)->add(path)) {
        (*created)->close();
        return ec;
    }
    return *created;
}

// What the reading of the page and the session's loop share; it goes, with the connection, when both have
// ended.
struct Shared {
    websocket::Stream ws;
    std::shared_ptr<watch::Watcher> watcher;
};

// The page never sends anything that matters: reading only notices the end (the library answers pings and
// the closing handshake meanwhile), which closes the watcher and so ends the session's loop. What it reads
// goes into one chunk per connection thread, not one per session: it is never looked at, and every
// session's reads complete on its own connection's thread.
void readUntilEnd(std::shared_ptr<Shared> shared) {
    thread_local std::vector<char> chunk(upgrader.readBufferBytes);
    websocket::Stream &ws = shared->ws;
    ws.async_read_some(boost::asio::buffer(chunk), [shared = std::move(shared)](error_code ec, std::size_t) {
        if (ec)
            shared->watcher->close();
        else
            readUntilEnd(shared);
    });
}

// Until the page goes, a send fails or the watcher can deliver nothing more (the page is then told so): logs
// each notice (once for all sessions of the note) and sends an update on each write: one, with the newest
// version, for all the notices that came while the last one was being sent. One coroutine frame for the
// session's whole life: frames are much of what an idle page costs, so it is given what it needs made, and
// the refusal of a session that can't be watched is a coroutine of its own.
awaitable<void> runSession(std::shared_ptr<Shared> shared, std::unique_ptr<NoteSession> session) {
    readUntilEnd(shared);
    for (;;) {
        const std::optional<Backlog> backlog = takeAll(*shared->watcher, session->note());
        if (!backlog) {
            const auto [closed] = co_await watch::ring(*shared->watcher);
            if (closed)
                break;
            continue;
        }
        if (backlog->newestWrite != 0) {
            const error_code failed = co_await sendUpdate(&shared->ws, session.get(), backlog->newestWrite);
            if (failed)
                break;
        }
        if (backlog->ended) {
            co_await closeWithInternalError(shared->ws);
            break;
        }
    }
    shared->watcher->close();
    websocket::closeConnection(shared->ws);
}

// A watcher that can't be had ends only this session: its text is logged and the page told why it closes.
awaitable<void> refuseSession(websocket::Stream ws, error_code failure) {
    console::log({console::errorText(failure)});
    co_await closeWithInternalError(ws);
    websocket::closeConnection(ws);
}

// The session of the page at path, armed on it, or its refusal when it can't be watched.
awaitable<void> liveSession(websocket::Stream ws, const std::string &path) {
    auto session = std::make_unique<NoteSession>(path, ws.next_layer().watch());
    auto watcher = armedWatcher(ws.get_executor(), path);
    if (!watcher)
        return refuseSession(std::move(ws), watcher.error());
    return runSession(std::make_shared<Shared>(Shared{std::move(ws), std::move(*watcher)}),
                      std::move(session));
}

} // namespace

awaitable<void> serveWs(http::ResponseWriter &w, const http::Request &r) {
    std::string path = resolvedPath(r);
    console::log({"websocket", path});
    if (!isConfined(path) || leadsOut(path)) {
        co_await refusePath(w);
        co_return;
    }
    websocket::Upgrade upgrade = co_await websocket::upgrade(w, r.message, upgrader);
    if (!upgrade) {
        console::log({console::errorText(upgrade.error())});
        co_return;
    }
    if (*upgrade)
        w.continueWith(liveSession(std::move(**upgrade), path));
}
