#include "watch/watcher.hpp"

#include <boost/system/errc.hpp>

namespace watch {

// Temporary stand-in so callers can link while the inotify layer is written.
class Session {};

Watcher::Created Watcher::create(boost::asio::any_io_executor) {
    return {nullptr, make_error_code(boost::system::errc::function_not_supported)};
}

Watcher::Watcher(std::shared_ptr<Session> session) : session_(std::move(session)) {}
Watcher::~Watcher() {
    close();
}
boost::system::error_code Watcher::add(const std::string &) {
    return make_error_code(boost::system::errc::function_not_supported);
}
void Watcher::close() {}

boost::asio::awaitable<std::optional<Notice>> next(std::shared_ptr<Watcher>) {
    co_return std::nullopt;
}

} // namespace watch
