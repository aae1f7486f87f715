// The descriptors the server may spend on connections: its open-file limit less those open before it
// serves and a reserve for the files that accepted requests open, so that a request taken can be answered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

namespace http {

class DescriptorBudget {
public:
    // Reads the limit and counts the descriptors open now; call once the listener is open.
    DescriptorBudget();

    // Whether one more connection leaves the reserve free. The acceptor waits while it doesn't. Called by
    // the acceptor only.
    bool roomForConnection();

    // From any thread: a connection accepted, a connection ended.
    void opened() { connections_.fetch_add(1, std::memory_order_relaxed); }
    void closed() { connections_.fetch_sub(1, std::memory_order_relaxed); }

private:
    static constexpr std::chrono::milliseconds recountInterval{100};

    std::size_t limit_;
    std::size_t others_; // descriptors open but not connections, when last counted (the acceptor's own)
    std::chrono::steady_clock::time_point counted_{}; // when `others_` was counted near the limit
    std::atomic<std::size_t> connections_{0};
};

} // namespace http
