// The process-wide inotify instance: one descriptor, one reader thread, and the watches keyed by watch
// descriptor, each shared by the sessions subscribed to it and removed when the last one leaves. A session
// follows its path, not the file first found there: the folder holding the path is watched as well (one
// watch per folder, shared like any other), and a file created or renamed into the path is watched in
// place of the old one. When its reader fails, every session on it is told that nothing more will come, and
// the next watcher gets a new instance; the failed one goes with its last watcher.
#pragma once

#include "watch/session.hpp"

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace watch {

class Rings;

// One path one session watches; its watch descriptors change as files come and go at the path. While its
// folder is watched, what happens at the path is taken from the folder's records of that name alone (they
// name the entry the change went through, so a file renamed away is no longer reported, and a file created
// there reports its first write although its own watch came later); the file's own watch then gives only
// the entries of a directory. Writes through another name of a hard link are not reported then.
struct Target {
    std::shared_ptr<Session> session;
    std::string path;  // in cleaned form
    std::string name;  // the path's last element, looked for in its folder; empty when no folder is watched
    int fileWd = -1;   // the watch on what the path names; -1 while it names nothing
    int folderWd = -1; // the watch on the folder that holds the path; -1 when none
    std::size_t fileAt = 0; // where it stands in the lists of fileWd and folderWd
    std::size_t folderAt = 0;
    dev_t device = 0; // the file fileWd watches, to tell whether a rename took it from the path
    ino_t inode = 0;
};

class Instance {
public:
    // The instance, created on first use and after its reader failed; a failed creation is tried again on
    // the next call.
    static boost::system::result<std::shared_ptr<Instance>> get();
    ~Instance();

    // Arms path (already cleaned) for session, which then receives its events in that form. A session
    // subscribed twice to one file (a hard link, another spelling) keeps one target, in the newest form:
    // `own` are the session's targets so far.
    boost::system::result<std::shared_ptr<Target>> subscribe(const std::shared_ptr<Session> &session,
                                                             const std::string &path,
                                                             const std::vector<std::shared_ptr<Target>> &own);

    // Ends target's watching, removing each watch whose last target it was.
    void unsubscribe(const std::shared_ptr<Target> &target);

    // Handles one notification as read from the kernel; the reader's own step, open to tests so that they
    // can feed records the kernel gives only under load (its queue's overflow).
    void dispatch(int wd, std::uint32_t mask, std::string_view name);

private:
    using Targets = std::vector<std::shared_ptr<Target>>;

    explicit Instance(int fd) : fd_(fd) {}
    // The reader thread, which shares the instance with its watchers.
    static void read(std::shared_ptr<Instance> self);
    // Reads and dispatches notifications until reading fails; why it did (end of file included).
    boost::system::error_code readUntilFailure();
    void fail();
    void broadcast(const Error &error);
    // What a path named when an arrival there was followed, for the other sessions of that path.
    struct Arrival {
        std::string path;
        int wd = -1;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // What the path names now, after it was renamed away or something arrived there. Under the lock.
    void followMove(const std::shared_ptr<Target> &t);
    void followArrival(const std::shared_ptr<Target> &t, bool renamedIn, std::uint64_t id, Arrival &seen,
                       Rings &rings);
    void attach(const std::shared_ptr<Target> &t, int wd);
    void detach(const std::shared_ptr<Target> &t, int wd);
    void armFolder(const std::shared_ptr<Target> &t);
    // The kernel has ended the watch (its file is gone, or its file system unmounted).
    void forget(int wd);

    const int fd_;
    std::mutex mutex_;
    std::unordered_map<int, Targets> watches_;
    bool failed_ = false; // no more subscriptions: nothing would deliver them
    std::string failure_; // the reader's failure, written once before failed_ is set
};

} // namespace watch
