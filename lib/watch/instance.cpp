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

namespace {

// The instance new watchers get; never destroyed, as readers may run until the process ends.
struct Current {
    std::mutex mutex;
    std::shared_ptr<Instance> instance;
};

Current &current() {
    static auto *c = new Current;
    return *c;
}

// The text a session gets when its reader failed and even the failure's own text couldn't be made.
constexpr std::string_view readerFailedText = "reading file notifications: the reader has failed";

} // namespace

std::shared_ptr<Instance> Instance::get(boost::system::error_code &ec) {
    std::lock_guard lock(current().mutex);
    if (current().instance)
        return current().instance;
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        ec = lastError();
        return nullptr;
    }
    std::shared_ptr<Instance> created(new Instance(fd));
    try {
        std::thread(&Instance::read, created).detach();
    } catch (const std::system_error &e) {
        ec = {e.code().value(), boost::system::system_category()};
        return nullptr;
    }
    return current().instance = created;
}

Instance::~Instance() {
    close(fd_);
}

boost::system::error_code Instance::subscribe(const std::shared_ptr<Session> &session,
                                              const std::string &path, int &wd) {
    std::lock_guard lock(mutex_);
    if (failed_)
        return make_error_code(boost::system::errc::io_error);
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

void Instance::read(std::shared_ptr<Instance> self) {
    try {
        self->failure_ = self->readUntilFailure();
    } catch (const std::exception &e) {
        // Out of memory, most likely: the text may not be had either.
        try {
            self->failure_ = std::string("reading file notifications: ") + e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    self->fail();
}

std::string Instance::readUntilFailure() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "reading file notifications: " + console::errorText(lastError());
        if (n == 0)
            return "reading file notifications: end of file";
        for (ssize_t at = 0; at < n;) {
            inotify_event ev;
            std::memcpy(&ev, buffer + at, sizeof ev);
            const char *name = buffer + at + sizeof ev;
            dispatch(ev.wd, ev.mask, {name, strnlen(name, ev.len)});
            at += static_cast<ssize_t>(sizeof ev + ev.len);
        }
    }
}

// Allocates nothing, so that it works after a failure for want of memory.
void Instance::fail() {
    {
        std::lock_guard lock(current().mutex);
        if (current().instance.get() == this)
            current().instance = nullptr;
    }
    std::lock_guard lock(mutex_);
    failed_ = true;
    const std::string_view text = failure_.empty() ? readerFailedText : std::string_view(failure_);
    for (const auto &[wd, subs] : watches_)
        for (const auto &sub : subs)
            sub.session->fail(text);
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
