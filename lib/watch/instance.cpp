#include "watch/instance.hpp"

#include "console/error_text.hpp"
#include "watch/rings.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace watch {
namespace {

constexpr std::uint32_t watchMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_CREATE |
                                    IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

// The id of a new notification. Counted for the process, not per instance: the sessions of a note may
// outlive a failed instance while new ones arm on its successor, and must not take its first notifications
// for ones they have already seen.
std::uint64_t nextNotification() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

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

// The folder that holds path and the path's last element; no element for a path that names no entry of a
// folder ("." or "/", or one ending in "..").
std::pair<std::string, std::string> splitLast(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    if (slash == std::string::npos)
        return {".", name};
    return {slash == 0 ? "/" : path.substr(0, slash), name};
}

// Records which file t's path names now.
void identify(Target &t) {
    struct stat st; // followed, as the watch follows a final link
    if (stat(t.path.c_str(), &st) != 0)
        return;
    t.device = st.st_dev;
    t.inode = st.st_ino;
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

boost::system::result<std::shared_ptr<Instance>> Instance::get() {
    std::lock_guard lock(current().mutex);
    if (current().instance)
        return current().instance;
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return lastError();
    std::shared_ptr<Instance> created(new Instance(fd));
    try {
        std::thread(&Instance::read, created).detach();
    } catch (const std::system_error &e) {
        return boost::system::error_code{e.code().value(), boost::system::system_category()};
    }
    return current().instance = created;
}

Instance::~Instance() {
    close(fd_);
}

boost::system::result<std::shared_ptr<Target>>
Instance::subscribe(const std::shared_ptr<Session> &session, const std::string &path,
                    const std::vector<std::shared_ptr<Target>> &own) {
    std::lock_guard lock(mutex_);
    if (failed_)
        return make_error_code(boost::system::errc::io_error);
    const int wd = inotify_add_watch(fd_, path.c_str(), watchMask);
    if (wd < 0)
        return lastError();
    // The session's own targets, not all on the file: those may be thousands.
    auto same = std::find_if(own.begin(), own.end(), [&](const auto &t) { return t->fileWd == wd; });
    std::shared_ptr<Target> t = same != own.end() ? *same : std::make_shared<Target>();
    if (same == own.end()) {
        t->session = session;
        attach(t, wd);
    }
    detach(t, t->folderWd);
    t->path = path;
    identify(*t);
    armFolder(t);
    return t;
}

void Instance::unsubscribe(const std::shared_ptr<Target> &target) {
    std::lock_guard lock(mutex_);
    detach(target, target->fileWd);
    detach(target, target->folderWd);
}

void Instance::read(std::shared_ptr<Instance> self) {
    try {
        self->failure_ = "reading file notifications: " + console::errorText(self->readUntilFailure());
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

boost::system::error_code Instance::readUntilFailure() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        if (n == 0)
            return boost::asio::error::eof;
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
    for (const auto &[wd, targets] : watches_)
        for (const auto &t : targets)
            t->session->fail(text);
}

void Instance::dispatch(int wd, std::uint32_t mask, std::string_view name) {
    if (mask & IN_Q_OVERFLOW) {
        broadcast(Error{std::string(kernelOverflowText)});
        return;
    }
    std::lock_guard lock(mutex_);
    if (mask & IN_IGNORED) {
        forget(wd);
        return;
    }
    auto it = watches_.find(wd);
    if (it == watches_.end())
        return;
    const unsigned ops = toOps(mask);
    const std::uint64_t id = nextNotification();
    // Looked up once for all the sessions of one path, which are most often all the targets here.
    std::string lastPath;
    bool lastStale = false;
    const auto fresh = [&](const std::string &path) {
        if (path != lastPath || lastPath.empty()) {
            lastPath = path;
            lastStale = stale(path, ops);
        }
        return !lastStale;
    };
    Rings rings;            // posts what is left before the lock is let go: no watcher can end meanwhile
    Targets moved, arrived; // followed once the list is no longer walked: following changes the lists
    for (const auto &t : it->second) {
        if (t->folderWd == wd && name == t->name) {
            if (mask & (IN_CREATE | IN_MOVED_TO))
                arrived.push_back(t);
            else if (fresh(t->path))
                rings.deliver(t->session, Event{t->path, ops, id});
        } else if (t->fileWd == wd && (!name.empty() || t->folderWd < 0)) {
            std::string path = name.empty() ? t->path : t->path + "/" + std::string(name);
            if (fresh(path))
                rings.deliver(t->session, Event{std::move(path), ops, id});
        }
        if (t->fileWd == wd && name.empty() && (mask & IN_MOVE_SELF))
            moved.push_back(t);
    }
    for (const auto &t : moved)
        followMove(t);
    Arrival seen;
    for (const auto &t : arrived)
        followArrival(t, mask & IN_MOVED_TO, id, seen, rings);
}

void Instance::followMove(const std::shared_ptr<Target> &t) {
    struct stat st;
    if (stat(t->path.c_str(), &st) == 0 && st.st_dev == t->device && st.st_ino == t->inode)
        return; // renamed under another of its names: still the file at the path
    detach(t, t->fileWd);
}

// The file now at the path is watched from here on; one renamed in arrives with content, reported as a
// write so that it is sent at once. Nothing is reported for a file that is gone again by now. The file is
// looked up once for all the sessions of one path.
void Instance::followArrival(const std::shared_ptr<Target> &t, bool renamedIn, std::uint64_t id,
                             Arrival &seen, Rings &rings) {
    if (seen.path != t->path) {
        seen.path = t->path;
        seen.wd = inotify_add_watch(fd_, t->path.c_str(), watchMask);
        struct stat st;
        if (seen.wd >= 0 && stat(t->path.c_str(), &st) == 0) {
            seen.device = st.st_dev;
            seen.inode = st.st_ino;
        }
    }
    if (seen.wd < 0)
        return;
    if (seen.wd != t->fileWd) {
        detach(t, t->fileWd);
        attach(t, seen.wd);
        t->device = seen.device;
        t->inode = seen.inode;
    }
    rings.deliver(t->session, Event{t->path, renamedIn ? Create | Write : Create, id});
}

void Instance::attach(const std::shared_ptr<Target> &t, int wd) {
    Targets &targets = watches_[wd];
    t->fileAt = targets.size();
    targets.push_back(t);
    t->fileWd = wd;
}

// In constant time, so that 10,000 sessions of one note close in linear time: the last target takes the
// place of the one that goes.
void Instance::detach(const std::shared_ptr<Target> &t, int wd) {
    if (wd < 0)
        return;
    const bool asFile = t->fileWd == wd;
    const std::size_t at = asFile ? t->fileAt : t->folderAt;
    (asFile ? t->fileWd : t->folderWd) = -1;
    auto it = watches_.find(wd);
    if (it == watches_.end())
        return;
    Targets &targets = it->second;
    if (const std::shared_ptr<Target> last = targets.back(); last != t) {
        (last->fileWd == wd ? last->fileAt : last->folderAt) = at;
        targets[at] = last;
    }
    targets.pop_back();
    if (!targets.empty())
        return;
    inotify_rm_watch(fd_, wd);
    watches_.erase(it);
}

void Instance::armFolder(const std::shared_ptr<Target> &t) {
    const auto [folder, name] = splitLast(t->path);
    t->name = name;
    if (name.empty())
        return;
    // Without the folder (unreadable, say) the session still follows the file itself.
    const int wd = inotify_add_watch(fd_, folder.c_str(), watchMask);
    if (wd < 0)
        return;
    Targets &targets = watches_[wd];
    t->folderAt = targets.size();
    targets.push_back(t);
    t->folderWd = wd;
}

void Instance::broadcast(const Error &error) {
    std::unordered_set<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(mutex_);
        for (const auto &[wd, targets] : watches_)
            for (const auto &t : targets)
                sessions.insert(t->session);
    }
    for (const auto &session : sessions)
        session->deliver(error);
}

// Under the lock.
void Instance::forget(int wd) {
    auto it = watches_.find(wd);
    if (it == watches_.end())
        return;
    for (const auto &t : it->second) {
        if (t->fileWd == wd)
            t->fileWd = -1;
        if (t->folderWd == wd)
            t->folderWd = -1;
    }
    watches_.erase(it);
}

} // namespace watch
