/*
 * Ties one session and its doorbell to the process-wide inotify instance. add() subscribes the
 * session to paths; next(), or poll() together with ring(), takes the notices out. Receivers look
 * in the queue before they wait on the doorbell, and closing ends both the subscriptions and the
 * wait.
 */
#include "watch/watcher.hpp"

#include "watch/clean_path.hpp"
#include "watch/instance.hpp"
#include "watch/session.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>

namespace watch {

boost::system::result<std::shared_ptr<Watcher>> Watcher::create(boost::asio::any_io_executor ex) {
    auto instance = Instance::get();
    if (!instance)
        return instance.error();
    return std::shared_ptr<Watcher>(new Watcher(*instance, std::move(ex)));
}

// The doorbell buffers one ring, so a notice queued between a receiver's empty take() and its wait
// still wakes it. The session keeps a pointer to the doorbell, so doorbell_ must be declared
// before session_.
Watcher::Watcher(std::shared_ptr<Instance> instance, boost::asio::any_io_executor ex)
    : instance_(std::move(instance)), doorbell_(std::make_unique<Doorbell>(std::move(ex), 1)),
      session_(std::make_shared<Session>(*doorbell_)) {}

Watcher::~Watcher() {
    close();
}

boost::system::error_code Watcher::add(const std::string &path) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return make_error_code(boost::system::errc::bad_file_descriptor);
    // The system would watch the name before a zero byte: another file than the one asked for.
    if (path.find('\0') != std::string::npos)
        return make_error_code(boost::system::errc::invalid_argument);
    auto target = instance_->subscribe(session_, cleanPath(path), targets_);
    if (!target)
        return target.error();
    // A target already held is not listed twice, so close() unsubscribes it once.
    if (std::find(targets_.begin(), targets_.end(), *target) == targets_.end())
        targets_.push_back(*target);
    return {};
}

void Watcher::close() {
    std::vector<std::shared_ptr<Target>> targets;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        // Taken out under the lock and unsubscribed after it is released; closed_ keeps a later
        // add() from adding more.
        targets.swap(targets_);
    }
    session_->close();
    for (const auto &t : targets)
        instance_->unsubscribe(t);
}

// The pointer is held by value, so the watcher outlives the wait.
boost::asio::awaitable<std::optional<Notice>> next(std::shared_ptr<Watcher> watcher) {
    for (;;) {
        if (auto n = watcher->session_->take())
            co_return n;
        if (watcher->session_->ended())
            co_return std::nullopt;
        auto [ec] =
            co_await watcher->doorbell_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        // Only a cancelled wait rearms the doorbell, for a later next(); what is queued stays in
        // the session.
        if (ec == boost::asio::experimental::error::channel_cancelled)
            watcher->session_->rearm();
        if (ec)
            co_return std::nullopt;
    }
}

std::optional<Notice> poll(Watcher &watcher) {
    return watcher.session_->take();
}

boost::asio::awaitable<std::tuple<boost::system::error_code>> ring(Watcher &watcher) {
    return watcher.doorbell_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

} // namespace watch
