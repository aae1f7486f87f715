// One session's file watcher: arms paths on the process-wide inotify instance and delivers that session's
// events and errors, in the order they happened, until it is closed.
#pragma once

#include "watch/event.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace watch {

// A failure reported while watching. The session goes on, unless it is final: the watcher's reader has
// failed, and nothing more will come.
struct Error {
    std::string text;
    bool final = false;
};

// What a watcher delivers next: an event or an error.
using Notice = std::variant<Event, Error>;

// The error texts of the two overflows: the kernel's queue (sent to every session) and one session's own
// queue (a session that doesn't keep up loses events and is told so, without delaying any other).
inline constexpr std::string_view kernelOverflowText = "event queue overflow: notifications lost";
inline constexpr std::string_view sessionOverflowText = "session event queue overflow: events dropped";

struct Doorbell;
class Instance;
class Session;

class Watcher {
public:
    struct Created {
        std::shared_ptr<Watcher> watcher; // null when error is set
        boost::system::error_code error;  // show with console::errorText()
    };

    // The first call creates the process-wide inotify instance, which may fail (EMFILE, ENFILE, ENOMEM), as
    // does the first after its reader failed.
    // Receivers of next() complete on their own executor; ex is the fallback.
    static Created create(boost::asio::any_io_executor ex);

    ~Watcher();
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    // Arms the watcher on path; events carry path in cleaned form. May fail (ENOENT, EACCES, ENOSPC...);
    // fails with invalid_argument for a path holding a zero byte and bad_file_descriptor once closed.
    boost::system::error_code add(const std::string &path);

    // Ends the stream (a pending or later next() yields nullopt), drops what was queued and releases this
    // watcher's watches. Idempotent; safe from any thread; also done by the destructor.
    void close();

private:
    Watcher(std::shared_ptr<Instance> instance, boost::asio::any_io_executor ex);
    friend boost::asio::awaitable<std::optional<Notice>> next(std::shared_ptr<Watcher> watcher);

    const std::shared_ptr<Instance> instance_;
    const std::unique_ptr<Doorbell> doorbell_;
    const std::shared_ptr<Session> session_;
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<int> wds_; // the watches this watcher is subscribed to
};

// The next event or error of this watcher, or nullopt once it is closed or has given its final error (or when
// the wait is cancelled, as the losing side of an awaitable `||`; nothing queued is lost then). Events and
// errors come as one ordered stream: two separate channels awaited together would lose a message whenever
// both are ready. One receiver at a time. g++ 12 miscompiles a bare `while (co_await next(w))`; bind the
// result
// (`while (auto n = co_await next(w))`) or await into a local.
boost::asio::awaitable<std::optional<Notice>> next(std::shared_ptr<Watcher> watcher);

} // namespace watch
