// One watcher's inbox: a bounded queue that the inotify reader fills without ever waiting and that next()
// drains, and the doorbell that wakes the waiting receiver.
#pragma once

#include "watch/notice.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace watch {

// The buffer a doorbell's channel keeps past its first ring, which a doorbell never uses: the library's
// default, a deque, takes about 600 bytes the moment it is made, for every page that waits.
template <class Element> class SpareRings {
public:
    bool empty() const { return rings_.empty(); }
    Element &front() { return rings_.front(); }
    Element &back() { return rings_.back(); }
    void push_back(const Element &e) { rings_.push_back(e); }
    void pop_front() { rings_.erase(rings_.begin()); }
    void clear() { rings_.clear(); }

private:
    std::vector<Element> rings_;
};

struct DoorbellTraits : boost::asio::experimental::channel_traits<void(boost::system::error_code)> {
    template <class... Signatures> struct rebind { using other = DoorbellTraits; };
    template <class Element> struct container { using type = SpareRings<Element>; };
};

// Rings once something may have been queued; closed, so that a wait on it ends, once the session is.
struct Doorbell
    : boost::asio::experimental::basic_concurrent_channel<boost::asio::any_io_executor, DoorbellTraits,
                                                          void(boost::system::error_code)> {
    using basic_concurrent_channel::basic_concurrent_channel;
};

// Shared with the reader, which may hold it after its watcher has gone; so it holds no Asio object of
// its own (those must not outlive their io_context), only the watcher's doorbell until closed.
class Session {
public:
    static constexpr std::size_t capacity = 1024;

    // The doorbell belongs to the watcher, which closes the session before the doorbell goes.
    explicit Session(Doorbell &doorbell);

    // Queues n and rings; when the queue is full, drops it and queues one overflow error until there is room
    // again.
    void deliver(Notice n);

    // Queues n as deliver does, without ringing: whether the doorbell is to be rung for it (on the
    // doorbell's own executor, where ringing costs least).
    bool queue(Notice n);
    void ring();

    // What tells sessions on one io_context from those on another; never dereferenced.
    const void *context() const { return context_; }
    // The doorbell's executor; none once closed.
    std::optional<boost::asio::any_io_executor> executor();

    // The oldest queued notice, if any; once the queue is drained after fail(), the final error, once.
    std::optional<Notice> take();

    // The reader has failed: what is queued still comes, then an error that says nothing more will. From
    // the reader thread, allocating nothing; `reason` must live as long as the watcher (its instance holds
    // it).
    void fail(std::string_view reason);

    // Whether nothing will ever come: the reader failed and all up to its final error has been taken.
    bool ended();

    // Makes the doorbell ring again after a wait on it was cancelled: Asio 1.81 leaves a buffered channel
    // refusing every later send then. Does nothing once closed.
    void rearm();

    // Drops what is queued, refuses further notices, ends any wait on the doorbell and lets it go.
    void close();

private:
    std::mutex mutex_;
    // Taken from head_ on, and all but a few let go whenever drained: an idle session holds little (a deque
    // would hold a block of 512 bytes from the start).
    std::vector<Notice> queue_;
    std::size_t head_ = 0;
    bool overflowed_ = false;
    bool failed_ = false;
    std::string_view failure_; // the reader's failure, until delivered
    Doorbell *doorbell_;       // null once closed
    const void *const context_;
};

} // namespace watch
