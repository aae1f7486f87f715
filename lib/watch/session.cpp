#include "watch/session.hpp"

namespace watch {

void Session::deliver(Notice n) {
    std::lock_guard lock(mutex_);
    if (!doorbell_ || failed_)
        return;
    if (queue_.size() - head_ < capacity) {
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
    if (head_ == queue_.size() && !failure_.empty()) {
        Error last{std::string(failure_), true};
        failure_ = {};
        return last;
    }
    if (head_ == queue_.size())
        return std::nullopt;
    Notice n = std::move(queue_[head_++]);
    if (head_ == queue_.size()) {
        // A few kept for the next save's notices; more are let go, so an idle session holds little.
        if (queue_.capacity() > 4)
            std::vector<Notice>().swap(queue_);
        queue_.clear();
        head_ = 0;
    } else if (head_ >= capacity / 4 && head_ * 2 >= queue_.size()) {
        // Never drained while notices keep coming: what was taken goes, so the queue stays bounded.
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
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
    return failed_ && failure_.empty() && head_ == queue_.size();
}

void Session::rearm() {
    std::lock_guard lock(mutex_);
    if (doorbell_)
        doorbell_->reset();
}

void Session::close() {
    std::lock_guard lock(mutex_);
    std::vector<Notice>().swap(queue_);
    head_ = 0;
    if (doorbell_)
        doorbell_->close();
    doorbell_ = nullptr;
}

} // namespace watch
