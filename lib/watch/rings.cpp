/*
 * Queues notices on sessions and gathers the sessions to be rung into one batch per io_context. A
 * batch is posted when it reaches batchLength, and the destructor posts the remainder, so the last
 * doorbells ring only once the Rings object goes.
 */
#include "watch/rings.hpp"

#include <boost/asio/post.hpp>

namespace watch {

Rings::~Rings() {
    for (Batch &batch : batches_)
        post(batch);
}

void Rings::deliver(const std::shared_ptr<Session> &session, Notice n) {
    if (!session->queue(std::move(n)))
        return;
    Batch *batch = batchFor(*session);
    if (!batch)
        return; // closed meanwhile: nothing waits for the ring
    batch->sessions.push_back(session);
    if (batch->sessions.size() >= batchLength)
        post(*batch);
}

Rings::Batch *Rings::batchFor(Session &session) {
    if (last_ < batches_.size() && batches_[last_].context == session.context())
        return &batches_[last_];
    // Without a match last_ ends at the old size, which is the index of the batch pushed below.
    for (last_ = 0; last_ < batches_.size(); ++last_)
        if (batches_[last_].context == session.context())
            return &batches_[last_];
    std::optional<boost::asio::any_io_executor> executor = session.executor();
    if (!executor)
        return nullptr;
    batches_.push_back(Batch{session.context(), std::move(*executor), {}});
    return &batches_.back();
}

void Rings::post(Batch &batch) {
    if (batch.sessions.empty())
        return;
    // The handler owns the shared pointers, so the sessions live until rung.
    boost::asio::post(batch.executor, [sessions = std::move(batch.sessions)] {
        for (const auto &session : sessions)
            session->ring();
    });
    batch.sessions.clear();
}

} // namespace watch
