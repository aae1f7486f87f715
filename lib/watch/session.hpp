// One watcher's inbox: a bounded queue that the inotify reader fills without ever waiting and that next()
// drains, with a doorbell that wakes the waiting receiver.
#pragma once

#include "watch/watcher.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <deque>
#include <mutex>

namespace watch {

class Session {
public:
    using Doorbell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    static constexpr std::size_t capacity = 1024;

    explicit Session(boost::asio::any_io_executor ex) : doorbell_(std::move(ex), 1) {}

    // Queues n; when the queue is full, drops it and queues one overflow error until there is room again.
    void deliver(Notice n);

    // The oldest queued notice, if any.
    std::optional<Notice> take();

    // Rings once something may have been queued; closed (so a wait fails) once the session is closed.
    Doorbell &doorbell() { return doorbell_; }

    // Drops what is queued, refuses further notices and ends any wait on the doorbell.
    void close();

private:
    std::mutex mutex_;
    std::deque<Notice> queue_;
    bool overflowed_ = false;
    bool closed_ = false;
    Doorbell doorbell_;
};

} // namespace watch
