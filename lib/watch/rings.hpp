// The doorbells one notification rings, rung from the io_contexts of their sessions: the reader posts a batch
// of them to each context in place of ringing thousands of doorbells one after the other itself, each a post
// across threads that may wake a sleeping context. Every context starts on its sessions at once, and the
// reader is soon back to reading.
#pragma once

#include "watch/session.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <vector>

namespace watch {

class Rings {
public:
    Rings() = default;
    Rings(const Rings &) = delete;
    Rings &operator=(const Rings &) = delete;
    // Posts what is left.
    ~Rings();

    // Queues n for session and has its doorbell rung soon.
    void deliver(const std::shared_ptr<Session> &session, Notice n);

private:
    struct Batch {
        const void *context = nullptr;
        boost::asio::any_io_executor executor;
        std::vector<std::shared_ptr<Session>> sessions;
    };
    // A batch this long is posted at once, so that its context starts while the reader goes on.
    static constexpr std::size_t batchLength = 64;

    Batch *batchFor(Session &session);
    static void post(Batch &batch);

    std::vector<Batch> batches_; // one per context, few
    std::size_t last_ = 0;       // the batch the last session went to: most often the next one's too
};

} // namespace watch
