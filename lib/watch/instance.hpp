// The process-wide inotify instance: one descriptor, one reader thread, and the watches keyed by watch
// descriptor, each shared by the sessions subscribed to it and removed when the last one leaves. When its
// reader fails, every session on it is told that nothing more will come, and the next watcher gets a new
// instance; the failed one goes with its last watcher.
#pragma once

#include "watch/session.hpp"

#include <boost/system/error_code.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace watch {

class Instance {
public:
    // The instance, created on first use and after its reader failed; a failed creation is tried again on
    // the next call.
    static std::shared_ptr<Instance> get(boost::system::error_code &ec);
    ~Instance();

    // Arms path (already cleaned) for session, which then receives its events in that form. A session
    // subscribed twice to one watch (a hard link, another spelling) keeps one subscription, in the newest
    // form.
    boost::system::error_code subscribe(const std::shared_ptr<Session> &session, const std::string &path,
                                        int &wd);

    // Ends session's subscription to wd, removing the watch when it was the last.
    void unsubscribe(int wd, const Session *session);

private:
    struct Subscription {
        std::shared_ptr<Session> session;
        std::string path;
    };
    using Subscriptions = std::vector<Subscription>;

    explicit Instance(int fd) : fd_(fd) {}
    // The reader thread, which shares the instance with its watchers.
    static void read(std::shared_ptr<Instance> self);
    // Reads and dispatches notifications until reading fails; the failure's text.
    std::string readUntilFailure();
    void fail();
    void dispatch(int wd, std::uint32_t mask, std::string_view name);
    void broadcast(const Error &error);
    Subscriptions subscribersOf(int wd);
    // The kernel has ended the watch (its file is gone, or its file system unmounted).
    void forget(int wd);

    const int fd_;
    std::mutex mutex_;
    std::unordered_map<int, Subscriptions> watches_;
    bool failed_ = false; // no more subscriptions: nothing would deliver them
    std::string failure_; // the reader's failure, written once before failed_ is set
};

} // namespace watch
