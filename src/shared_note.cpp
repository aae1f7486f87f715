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

bool SharedNote::firstToLog(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (id <= logged_)
        return false;
    logged_ = id;
    return true;
}

// Each session is given its own hold on the update, which replaces the older one it may not have taken.
void SharedNote::finish(const Update *update) {
    std::vector<std::shared_ptr<Bell>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (update) {
            for (NoteSession *session : sessions_) {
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

NoteSession::NoteSession(const std::string &path, http::StallWatch &watch)
    : note_(SharedNote::of(path)), watch_(watch) {
    std::lock_guard lock(note_->mutex_);
    slot_ = note_->sessions_.size();
    note_->sessions_.push_back(this);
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
            if (id <= session->sent_)
                co_return HeldUpdate();
            if (id <= session->givenHolds_) {
                session->sent_ = std::exchange(session->givenHolds_, 0);
                co_return std::move(session->given_);
            }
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
