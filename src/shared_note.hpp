// The newest conversion of one note, shared by all the live sessions open on it: each write event is read
// and converted once, by whichever of them asks first, and every session sends those same bytes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// An update message's payload, shared read-only; null when the note couldn't be read at all.
using Update = std::shared_ptr<const std::string>;

class SharedNote {
public:
    // What makes a note's update from its path.
    using Convert = std::function<boost::asio::awaitable<Update>(std::string)>;

    // The one instance for path, while any session holds it.
    static std::shared_ptr<SharedNote> of(const std::string &path);
    ~SharedNote();
    SharedNote(const SharedNote &) = delete;
    SharedNote &operator=(const SharedNote &) = delete;

    // Whether notification id is logged by the caller: by the first of the note's sessions to take it, so
    // that one save is logged once however many pages show the note.
    bool firstToLog(std::uint64_t id);

    // An update that holds at least the write of notification `id` (the newest there is), converting the
    // note with convert only when no conversion begun after that notification exists or is under way.
    friend boost::asio::awaitable<Update> updateFor(std::shared_ptr<SharedNote> note, std::uint64_t id,
                                                    Convert convert);

private:
    using Bell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    explicit SharedNote(std::string path) : path_(std::move(path)) {}
    // Under the lock: whether update_ holds the write of notification id (ids begin at 1).
    bool covers(std::uint64_t id) const { return converted_ >= id; }
    // Ends the conversion under way, with its update or (given up) without one, and wakes the waiters.
    void finish(const Update *update);

    const std::string path_;
    std::mutex mutex_;
    Update update_;
    std::uint64_t converted_ = 0; // the newest notification update_ holds
    bool converting_ = false;
    std::uint64_t covering_ = 0;  // the newest notification the conversion under way holds
    std::uint64_t requested_ = 0; // the newest notification any session has asked for
    std::uint64_t logged_ = 0;    // the newest notification logged
    std::vector<std::shared_ptr<Bell>> waiters_;
};

boost::asio::awaitable<Update> updateFor(std::shared_ptr<SharedNote> note, std::uint64_t id,
                                         SharedNote::Convert convert);
