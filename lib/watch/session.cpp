#include "watch/session.hpp"

namespace watch {

void Session::deliver(Notice n) {
    std::lock_guard lock(mutex_);
    if (!doorbell_ || failed_)
        return;
    if (queue_.size() < capacity) {
        queue_.push_back(std::move(n));
        overflowed_ = false;
    } else if (!overflowed_) {
        queue_.push_back(Error{std::string(sessionOverflowText)});
        overflowed_ = true;
    }
    // Rung under the lock so that close() can't let the doorbell go meanwhile; it never runs the receiver
    // here, as the reader thread runs no io_context. A doorbell already ringing is enough: the receiver
    // drains the whole queue before waiting again.
    doorbell_->try_send(boost::system::error_code{});
}

std::optional<Notice> Session::take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty() && !failure_.empty()) {
        Error last{std::string(failure_), true};
        failure_ = {};
        return last;
    }
    if (queue_.empty())
        return std::nullopt;
    Notice n = std::move(queue_.front());
    queue_.pop_front();
    return n;
}

void Session::fail(std::string_view reason) {
    std::lock_guard lock(mutex_);
    if (!doorbell_ || failed_)
        return;
    failed_ = true;
    failure_ = reason;
    doorbell_->try_send(boost::system::error_code{});
}

bool Session::ended() {
    std::lock_guard lock(mutex_);
    return failed_ && failure_.empty() && queue_.empty();
}

void Session::rearm() {
    std::lock_guard lock(mutex_);
    if (doorbell_)
        doorbell_->reset();
}

void Session::close() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    if (doorbell_)
        doorbell_->close();
    doorbell_ = nullptr;
}

} // namespace watch
