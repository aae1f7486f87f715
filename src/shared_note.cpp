#include "shared_note.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <unordered_map>

namespace {

// The notes that have sessions, by path; never destroyed, as sessions may end while the process exits.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<SharedNote>> notes;
};

Registry &registry() {
    static auto *r = new Registry;
    return *r;
}

} // namespace

std::shared_ptr<SharedNote> SharedNote::of(const std::string &path) {
    std::lock_guard lock(registry().mutex);
    std::weak_ptr<SharedNote> &slot = registry().notes[path];
    std::shared_ptr<SharedNote> note = slot.lock();
    if (!note) {
        note.reset(new SharedNote(path));
        slot = note;
    }
    return note;
}

SharedNote::~SharedNote() {
    std::lock_guard lock(registry().mutex);
    auto it = registry().notes.find(path_);
    // Another session may have made a new instance meanwhile: that one stays.
    if (it != registry().notes.end() && it->second.expired())
        registry().notes.erase(it);
}

// Without the note's lock, which every session of the note takes on each save: on thousands of them the
// waits for it cost more than the rest of their work.
bool SharedNote::firstToLog(std::uint64_t id) {
    std::uint64_t logged = logged_.load(std::memory_order_relaxed);
    while (logged < id)
        if (logged_.compare_exchange_weak(logged, id, std::memory_order_relaxed))
            return true;
    return false;
}

// Each session is given its own hold on the update, which replaces the older one it may not have taken;
// a session that will ask for nothing it holds is given none, which it would keep until the next save.
void SharedNote::finish(const Update *update) {
    std::vector<std::shared_ptr<Bell>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (update) {
            for (NoteSession *session : sessions_) {
                if (covering_ <= session->sent_)
                    continue;
                session->given_ = HeldUpdate(*update, session->watch_);
                session->givenHolds_ = covering_;
            }
        }
        converting_ = false;
        waiters.swap(waiters_);
    }
    for (const auto &bell : waiters)
        bell->try_send(boost::system::error_code{});
}

// A session arms its watcher after it joins, so it is told only of writes after those the conversion under
// way holds: it will never ask for that one.
NoteSession::NoteSession(const std::string &path, http::StallWatch &watch)
    : note_(SharedNote::of(path)), watch_(watch) {
    std::lock_guard lock(note_->mutex_);
    slot_ = note_->sessions_.size();
    note_->sessions_.push_back(this);
    if (note_->converting_)
        sent_ = note_->covering_;
}

NoteSession::~NoteSession() {
    HeldUpdate left;
    std::lock_guard lock(note_->mutex_);
    NoteSession *last = note_->sessions_.back();
    note_->sessions_[slot_] = last;
    last->slot_ = slot_;
    note_->sessions_.pop_back();
    left = std::move(given_);
}

std::optional<HeldUpdate> NoteSession::given(std::uint64_t id) {
    if (id <= sent_)
        return HeldUpdate();
    if (id <= givenHolds_) {
        sent_ = std::exchange(givenHolds_, 0);
        return std::move(given_);
    }
    return std::nullopt;
}

std::optional<HeldUpdate> updateAtOnce(NoteSession &session, std::uint64_t id) {
    std::lock_guard lock(session.note_->mutex_);
    return session.given(id);
}

namespace {

// Ends a conversion that its session left before it finished (the session was cancelled, or the conversion
// threw): the waiters are woken and one of them converts.
struct Unfinished {
    std::function<void()> giveUp;
    ~Unfinished() {
        if (giveUp)
            giveUp();
    }
};

} // namespace

boost::asio::awaitable<HeldUpdate> updateFor(NoteSession *session, std::uint64_t id,
                                             SharedNote::Convert convert) {
    const auto executor = co_await boost::asio::this_coro::executor;
    const std::shared_ptr<SharedNote> note = session->note_;
    for (;;) {
        std::shared_ptr<SharedNote::Bell> bell;
        {
            std::lock_guard lock(note->mutex_);
            if (std::optional<HeldUpdate> given = session->given(id))
                co_return std::move(*given);
            note->requested_ = std::max(note->requested_, id);
            if (note->converting_) {
                bell = std::make_shared<SharedNote::Bell>(executor, 1);
                note->waiters_.push_back(bell);
            } else {
                // Every notification asked for so far came before this reading: it holds them all.
                note->converting_ = true;
                note->covering_ = note->requested_;
            }
        }
        if (bell) {
            co_await bell->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            continue;
        }
        Unfinished unfinished{[note] { note->finish(nullptr); }};
        Update update = co_await convert(note->path_);
        unfinished.giveUp = nullptr;
        note->finish(&update);
    }
}
