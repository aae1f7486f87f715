#include "watch/instance.hpp"

#include "console/error_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace watch {
namespace {

constexpr std::uint32_t watchMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_CREATE |
                                    IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

boost::system::error_code lastError() {
    return {errno, boost::system::system_category()};
}

unsigned toOps(std::uint32_t mask) {
    unsigned ops = 0;
    if (mask & (IN_CREATE | IN_MOVED_TO))
        ops |= Create;
    if (mask & (IN_DELETE | IN_DELETE_SELF))
        ops |= Remove;
    if (mask & IN_MODIFY)
        ops |= Write;
    if (mask & (IN_MOVE_SELF | IN_MOVED_FROM))
        ops |= Rename;
    if (mask & IN_ATTRIB)
        ops |= Chmod;
    return ops;
}

// A notification about a path that is gone by now is stale, except the ones that say it went.
bool stale(const std::string &path, unsigned ops) {
    if (ops & (Remove | Rename))
        return false;
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

} // namespace

Instance *Instance::get(boost::system::error_code &ec) {
    static std::mutex creating;
    // Never destroyed: the reader thread runs until the process ends.
    static Instance *instance = nullptr;
    std::lock_guard lock(creating);
    if (instance)
        return instance;
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        ec = lastError();
        return nullptr;
    }
    auto *created = new Instance(fd);
    try {
        std::thread(&Instance::readLoop, created).detach();
    } catch (const std::system_error &e) {
        delete created;
        close(fd);
        ec = {e.code().value(), boost::system::system_category()};
        return nullptr;
    }
    return instance = created;
}

boost::system::error_code Instance::subscribe(const std::shared_ptr<Session> &session,
                                              const std::string &path, int &wd) {
    std::lock_guard lock(mutex_);
    wd = inotify_add_watch(fd_, path.c_str(), watchMask);
    if (wd < 0)
        return lastError();
    auto &subs = watches_[wd];
    auto own = std::find_if(subs.begin(), subs.end(), [&](const auto &s) { return s.session == session; });
    if (own != subs.end())
        own->path = path;
    else
        subs.push_back({session, path});
    return {};
}

void Instance::unsubscribe(int wd, const Session *session) {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(wd);
    if (it == watches_.end())
        return;
    std::erase_if(it->second, [&](const auto &s) { return s.session.get() == session; });
    if (!it->second.empty())
        return;
    inotify_rm_watch(fd_, wd);
    watches_.erase(it);
}

void Instance::readLoop() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            broadcast(Error{"reading file notifications: " + console::errorText(lastError())});
            return;
        }
        for (ssize_t at = 0; at < n;) {
            inotify_event ev;
            std::memcpy(&ev, buffer + at, sizeof ev);
            const char *name = buffer + at + sizeof ev;
            dispatch(ev.wd, ev.mask, {name, strnlen(name, ev.len)});
            at += static_cast<ssize_t>(sizeof ev + ev.len);
        }
    }
}

void Instance::dispatch(int wd, std::uint32_t mask, std::string_view name) {
    if (mask & IN_Q_OVERFLOW) {
        broadcast(Error{std::string(kernelOverflowText)});
        return;
    }
    if (mask & IN_IGNORED) {
        forget(wd);
        return;
    }
    const Subscriptions subs = subscribersOf(wd);
    const unsigned ops = toOps(mask);
    for (const auto &sub : subs) {
        std::string path = name.empty() ? sub.path : sub.path + "/" + std::string(name);
        if (!stale(path, ops))
            sub.session->deliver(Event{std::move(path), ops});
    }
}

void Instance::broadcast(const Error &error) {
    std::unordered_set<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(mutex_);
        for (const auto &[wd, subs] : watches_)
            for (const auto &sub : subs)
                sessions.insert(sub.session);
    }
    for (const auto &session : sessions)
        session->deliver(error);
}

Instance::Subscriptions Instance::subscribersOf(int wd) {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(wd);
    return it == watches_.end() ? Subscriptions{} : it->second;
}

void Instance::forget(int wd) {
    std::lock_guard lock(mutex_);
    watches_.erase(wd);
}

} // namespace watch
