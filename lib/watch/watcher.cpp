#include "watch/watcher.hpp"

#include "watch/clean_path.hpp"
#include "watch/instance.hpp"
#include "watch/session.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>

namespace watch {

Watcher::Created Watcher::create(boost::asio::any_io_executor ex) {
    boost::system::error_code ec;
    std::shared_ptr<Instance> instance = Instance::get(ec);
    if (!instance)
        return {nullptr, ec};
    return {std::shared_ptr<Watcher>(new Watcher(instance, std::move(ex))), {}};
}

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
    int wd = -1;
    const auto ec = instance_->subscribe(session_, cleanPath(path), wd);
    if (!ec && std::find(wds_.begin(), wds_.end(), wd) == wds_.end())
        wds_.push_back(wd);
    return ec;
}

void Watcher::close() {
    std::vector<int> wds;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        wds.swap(wds_);
    }
    session_->close();
    for (int wd : wds)
        instance_->unsubscribe(wd, session_.get());
}

boost::asio::awaitable<std::optional<Notice>> next(std::shared_ptr<Watcher> watcher) {
    for (;;) {
        if (auto n = watcher->session_->take())
            co_return n;
        if (watcher->session_->ended())
            co_return std::nullopt;
        auto [ec] =
            co_await watcher->doorbell_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec == boost::asio::experimental::error::channel_cancelled)
            watcher->session_->rearm();
        if (ec)
            co_return std::nullopt;
    }
}

} // namespace watch
