// The newest conversion of one note, shared by all the live sessions open on it: each write event is read
// and converted once, by whichever of them asks first, and every session sends those same bytes. Each
// session holds them only until it has sent them, so that the memory budget, when full, can free them by
// closing the sessions that have stalled.
#pragma once

#include "http/memory_budget.hpp"
#include "http/stall_clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// An update message, framed, and its place in the process's memory budget, counted once for all the
// sessions of a note, which share the bytes.
struct UpdateBytes {
    std::string frame;
    http::MemoryClaim claim;
};

// Shared read-only but for the claim's holds; null when the note couldn't be read at all.
using Update = std::shared_ptr<UpdateBytes>;

// An update as one session holds it: the bytes, with the session's connection among their holders.
class HeldUpdate {
public:
    HeldUpdate() = default;
    HeldUpdate(Update update, http::StallWatch &watch)
        : update_(std::move(update)), hold_(update_ ? update_->claim.sharedBy(watch) : http::ClaimHold()) {}
    HeldUpdate(HeldUpdate &&) noexcept = default;
    // The hold ends before the bytes it holds may go.
    HeldUpdate &operator=(HeldUpdate &&other) noexcept {
        hold_ = http::ClaimHold();
        update_ = std::move(other.update_);
        hold_ = std::move(other.hold_);
        return *this;
    }

    // The message; null when there is nothing to send.
    const UpdateBytes *get() const { return update_.get(); }

private:
    Update update_;
    http::ClaimHold hold_;
};

class NoteSession;

class SharedNote {
public:
    // What makes a note's update from its path.
    using Convert = std::function<boost::asio::awaitable<Update>(std::string)>;

    ~SharedNote();
    SharedNote(const SharedNote &) = delete;
    SharedNote &operator=(const SharedNote &) = delete;

    // Whether notification id is logged by the caller: by the first of the note's sessions to take it, so
    // that one save is logged once however many pages show the note.
    bool firstToLog(std::uint64_t id);

    // What the session sends for the write of notification `id`: the update given it that holds that write
    // (the newest there is), converting the note with convert only when no conversion begun after that
    // notification exists or is under way; nothing when what it has sent holds that write already.
    friend boost::asio::awaitable<HeldUpdate> updateFor(NoteSession *session, std::uint64_t id,
                                                        Convert convert);
    // The same when it needs no wait: most often, as one conversion serves every session; none otherwise.
    friend std::optional<HeldUpdate> updateAtOnce(NoteSession &session, std::uint64_t id);

private:
    friend class NoteSession;
    using Bell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    explicit SharedNote(std::string path) : path_(std::move(path)) {}
    // The one instance for path, while any session holds it.
    static std::shared_ptr<SharedNote> of(const std::string &path);
    // Ends the conversion under way, with its update for every session or (given up) without one, and
    // wakes the waiters.
    void finish(const Update *update);

    const std::string path_;
    std::mutex mutex_;
    std::vector<NoteSession *> sessions_;
    bool converting_ = false;
    std::uint64_t covering_ = 0;            // the newest notification the conversion under way holds
    std::uint64_t requested_ = 0;           // the newest notification any session has asked for
    std::atomic<std::uint64_t> logged_ = 0; // the newest notification logged
    std::vector<std::shared_ptr<Bell>> waiters_;
};

// One session's place among those of its note, from before its watcher is armed (so that every update
// made after a write it will be told of is given to it) until the session ends. Its connection's watch
// must outlive it.
class NoteSession {
public:
    NoteSession(const std::string &path, http::StallWatch &watch);
    ~NoteSession();
    NoteSession(const NoteSession &) = delete;
    NoteSession &operator=(const NoteSession &) = delete;

    SharedNote &note() { return *note_; }

private:
    friend class SharedNote;
    friend boost::asio::awaitable<HeldUpdate> updateFor(NoteSession *session, std::uint64_t id,
                                                        SharedNote::Convert convert);
    friend std::optional<HeldUpdate> updateAtOnce(NoteSession &session, std::uint64_t id);
    // Under the note's lock: updateAtOnce's answer.
    std::optional<HeldUpdate> given(std::uint64_t id);

    const std::shared_ptr<SharedNote> note_;
    http::StallWatch &watch_;
    // Under the note's lock:
    std::size_t slot_ = 0;         // its place among the note's sessions
    HeldUpdate given_;             // the newest update given it and not yet taken
    std::uint64_t givenHolds_ = 0; // the newest notification given_ holds; 0 when nothing was given
    std::uint64_t sent_ = 0;       // the newest notification it needs nothing more for
};

boost::asio::awaitable<HeldUpdate> updateFor(NoteSession *session, std::uint64_t id,
                                             SharedNote::Convert convert);
std::optional<HeldUpdate> updateAtOnce(NoteSession &session, std::uint64_t id);
