// The process-wide inotify instance: one descriptor, one reader thread, and the watches keyed by watch
// descriptor, each shared by the sessions subscribed to it and removed when the last one leaves.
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
    // The instance, created on first use; a failed creation is tried again on the next call.
    static Instance *get(boost::system::error_code &ec);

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
    void readLoop();
    void dispatch(int wd, std::uint32_t mask, std::string_view name);
    void broadcast(const Error &error);
    Subscriptions subscribersOf(int wd);
    // The kernel has ended the watch (its file is gone, or its file system unmounted).
    void forget(int wd);

    const int fd_;
    std::mutex mutex_;
    std::unordered_map<int, Subscriptions> watches_;
};

} // namespace watch
