// One session's file watcher: arms paths on the process-wide inotify instance and delivers that session's
// events and errors, in the order they happened, until it is closed.
#pragma once

#include "watch/notice.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace watch {

struct Doorbell;
class Instance;
class Session;

struct Target;

class Watcher {
public:
    // The first call creates the process-wide inotify instance, which may fail (EMFILE, ENFILE, ENOMEM), as
    // does the first after its reader failed; show its error with console::errorText().
    // Receivers of next() complete on their own executor; ex is the fallback.
    static boost::system::result<std::shared_ptr<Watcher>> create(boost::asio::any_io_executor ex);

    ~Watcher();
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    // Arms the watcher on path; events carry path in cleaned form. The path is followed: a file renamed
    // into it or created there is watched from then on (reported as CREATE, with WRITE when it arrives with
    // content), and nothing is reported while it names no file. May fail (ENOENT, EACCES, ENOSPC...);
    // fails with invalid_argument for a path holding a zero byte and bad_file_descriptor once closed.
    boost::system::error_code add(const std::string &path);

    // Ends the stream (a pending or later next() yields nullopt), drops what was queued and releases this
    // watcher's watches. Idempotent; safe from any thread; also done by the destructor.
    void close();

private:
    Watcher(std::shared_ptr<Instance> instance, boost::asio::any_io_executor ex);
    friend boost::asio::awaitable<std::optional<Notice>> next(std::shared_ptr<Watcher> watcher);
    friend std::optional<Notice> poll(Watcher &watcher);
    friend boost::asio::awaitable<std::tuple<boost::system::error_code>> ring(Watcher &watcher);

    const std::shared_ptr<Instance> instance_;
    const std::unique_ptr<Doorbell> doorbell_;
    const std::shared_ptr<Session> session_;
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::shared_ptr<Target>> targets_; // the paths this watcher follows
};

// The next event or error of this watcher, or nullopt once it is closed or has given its final error (or when
// the wait is cancelled, as the losing side of an awaitable `||`; nothing queued is lost then). Events and
// errors come as one ordered stream: two separate channels awaited together would lose a message whenever
// both are ready. One receiver at a time. g++ 12 miscompiles a bare `while (co_await next(w))`; bind the
// result
// (`while (auto n = co_await next(w))`) or await into a local.
boost::asio::awaitable<std::optional<Notice>> next(std::shared_ptr<Watcher> watcher);

// The next notice already queued, without waiting: lets a receiver that has fallen behind take all that
// waited before it acts on the newest.
std::optional<Notice> poll(Watcher &watcher);

// Completes once something may have been queued since the last ring, or with an error once the watcher is
// closed. With poll() it makes the loop of next() for a receiver that keeps no frame of next()'s while it
// waits (thousands of idle pages): poll until nothing comes, then wait for the ring. The final error
// comes through poll() before nothing more does. One receiver at a time, never cancelled.
boost::asio::awaitable<std::tuple<boost::system::error_code>> ring(Watcher &watcher);

} // namespace watch
