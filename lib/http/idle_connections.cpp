#include "http/idle_connections.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>

#include <utility>
#include <vector>

namespace http {
namespace {

// Keeps a connection listed for as long as it waits, however the wait ends (the coroutine's frame may be
// destroyed while suspended, at shutdown).
class Listing {
public:
    Listing(IdleConnections &idle, boost::asio::ip::tcp::socket &socket)
        : idle_(idle), slot_(std::make_shared<IdleConnections::Slot>(
                           IdleConnections::Slot{socket.get_executor(), &socket})),
          position_(idle.enter(slot_)) {}
    ~Listing() {
        slot_->socket = nullptr;
        idle_.leave(*slot_, position_);
    }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    bool evicted() const { return slot_->evicted; }

private:
    IdleConnections &idle_;
    std::shared_ptr<IdleConnections::Slot> slot_;
    IdleConnections::Position position_;
};

} // namespace

IdleConnections::Position IdleConnections::enter(std::shared_ptr<Slot> slot) {
    std::lock_guard lock(mutex_);
    return slots_.insert(slots_.end(), std::move(slot));
}

void IdleConnections::leave(const Slot &slot, Position position) {
    std::lock_guard lock(mutex_);
    if (slot.listed) // else closeOldest has taken it off, and the position is gone
        slots_.erase(position);
}

std::size_t IdleConnections::closeOldest(std::size_t count) {
    std::vector<std::shared_ptr<Slot>> chosen;
    {
        std::lock_guard lock(mutex_);
        while (chosen.size() < count && !slots_.empty()) {
            slots_.front()->listed = false;
            chosen.push_back(std::move(slots_.front()));
            slots_.pop_front();
        }
    }
    // The socket belongs to its connection's thread: its wait is ended there, and only if nothing has
    // arrived for it. The connection then closes it. A wait whose read has taken bytes but not yet resumed
    // its connection is not ended by the cancellation, so no request read is lost.
    for (std::shared_ptr<Slot> &slot : chosen)
        boost::asio::post(slot->executor, [slot] {
            boost::system::error_code ec;
            if (slot->socket == nullptr || slot->socket->available(ec) != 0)
                return;
            slot->evicted = true;
            slot->socket->cancel(ec);
        });
    return chosen.size();
}

bool IdleConnections::takeFreed() {
    std::size_t freed = freed_.load(std::memory_order_relaxed);
    while (freed > 0)
        if (freed_.compare_exchange_weak(freed, freed - 1, std::memory_order_relaxed))
            return true;
    return false;
}

// Reads rather than waits for readiness: a wait asks epoll to look at the socket again (epoll_ctl) each
// time, a read that finds nothing waits on the readiness already registered.
boost::asio::awaitable<boost::system::error_code> waitWhileIdle(IdleConnections *idle,
                                                                boost::asio::ip::tcp::socket *socket,
                                                                boost::beast::flat_buffer *buffer) {
    Listing listing(*idle, *socket);
    auto [ec, n] = co_await socket->async_read_some(buffer->prepare(boost::beast::read_size(*buffer, 65536)),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable));
    buffer->commit(n);
    if (ec == boost::asio::error::operation_aborted && listing.evicted()) {
        boost::system::error_code ignored;
        socket->close(ignored);
        idle->noteFreed();
    } else if (!ec && n == 0) {
        ec = boost::asio::error::eof;
    } else if (!ec && !socket->is_open()) {
        ec = boost::asio::error::bad_descriptor;
    }
    co_return ec;
}

} // namespace http
