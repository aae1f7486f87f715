#include "http/connection_handoff.hpp"

#include <boost/asio/post.hpp>

namespace http {

ConnectionHandoff::ConnectionHandoff(boost::asio::io_context::executor_type home, Start start)
    : home_(home), start_(std::move(start)) {}

void ConnectionHandoff::give(boost::asio::ip::tcp::socket socket) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = given_.empty();
        given_.push_back(std::move(socket));
    }
    if (first)
        boost::asio::post(home_, [this] { startGiven(); });
}

// The two lists trade places, so each keeps the room it has grown to for the batches after.
void ConnectionHandoff::startGiven() {
    {
        std::lock_guard lock(mutex_);
        starting_.swap(given_);
    }
    for (boost::asio::ip::tcp::socket &socket : starting_)
        start_(std::move(socket));
    starting_.clear();
}

} // namespace http
