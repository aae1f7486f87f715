#include "http/connection_handoff.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

#include <unistd.h>

namespace http {

ConnectionHandoff::ConnectionHandoff(boost::asio::io_context::executor_type home,
                                     boost::asio::ip::tcp protocol, Start start)
    : home_(home), protocol_(protocol), start_(std::move(start)) {}

ConnectionHandoff::~ConnectionHandoff() {
    for (int descriptor : given_)
        ::close(descriptor);
}

void ConnectionHandoff::give(int descriptor) {
    peak_ = std::max(peak_, open_.fetch_add(1, std::memory_order_relaxed) + 1);
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = given_.empty();
        given_.push_back(descriptor);
    }
    // With a batch waiting the home can't change (a connection is open), so the batch goes where it was told.
    if (first)
        boost::asio::post(home_, [this, home = home_] { startGiven(home); });
}

void ConnectionHandoff::rehome(boost::asio::io_context::executor_type home) {
    home_ = home;
    peak_ = 0;
}

// The two lists trade places, so each keeps the room it has grown to for the batches after.
void ConnectionHandoff::startGiven(boost::asio::io_context::executor_type home) {
    {
        std::lock_guard lock(mutex_);
        starting_.swap(given_);
    }
    for (int descriptor : starting_) {
        boost::asio::ip::tcp::socket socket(home);
        boost::system::error_code ec;
        socket.assign(protocol_, descriptor, ec);
        if (ec)
            ::close(descriptor);
        start_(std::move(socket), *this);
    }
    starting_.clear();
}

} // namespace http
