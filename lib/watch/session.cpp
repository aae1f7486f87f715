#include "watch/session.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace watch {

Session::Session(Doorbell &doorbell)
    : doorbell_(&doorbell),
      context_(&boost::asio::query(doorbell.get_executor(), boost::asio::execution::context)) {}

void Session::deliver(Notice n) {
    if (queue(std::move(n)))
        ring();
}

bool Session::queue(Notice n) {
    std::lock_guard lock(mutex_);
    if (!doorbell_ || failed_)
        return false;
    if (queue_.size() - head_ < capacity) {
        queue_.push_back(std::move(n));
        overflowed_ = false;
    } else if (!overflowed_) {
        queue_.push_back(Error{std::string(sessionOverflowText)});
        overflowed_ = true;
    }
    return true;
}

// Rung under the lock so that close() can't let the doorbell go meanwhile; it never runs the receiver here,
// as the receiver completes on its own executor. A doorbell already ringing is enough: the receiver drains
// the whole queue before waiting again, and a ring that finds nothing queued only has it wait again.
void Session::ring() {
    std::lock_guard lock(mutex_);
    if (doorbell_)
        doorbell_->try_send(boost::system::error_code{});
}

std::optional<boost::asio::any_io_executor> Session::executor() {
    std::lock_guard lock(mutex_);
    if (!doorbell_)
        return std::nullopt;
    return doorbell_->get_executor();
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
