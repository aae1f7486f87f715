#include "watch/session.hpp"

namespace watch {

void Session::deliver(Notice n) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        if (queue_.size() < capacity) {
            queue_.push_back(std::move(n));
            overflowed_ = false;
        } else if (!overflowed_) {
            queue_.push_back(Error{std::string(sessionOverflowText)});
            overflowed_ = true;
        }
    }
    // A doorbell already ringing is enough: the receiver drains the whole queue before waiting again.
    doorbell_.try_send(boost::system::error_code{});
}

std::optional<Notice> Session::take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty())
        return std::nullopt;
    Notice n = std::move(queue_.front());
    queue_.pop_front();
    return n;
}

void Session::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    doorbell_.close();
}

} // namespace watch
