// The descriptors the server may spend on connections: its open-file limit less those open before it
// serves and a reserve for the files that accepted requests open, so that a request taken can be answered.
#pragma once

#include <algorithm>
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

    // A connection accepted, by the acceptor; a connection ended, from any thread.
    void opened() { peak_ = std::max(peak_, connections_.fetch_add(1, std::memory_order_relaxed) + 1); }
    void closed() { connections_.fetch_sub(1, std::memory_order_relaxed); }
    std::size_t connections() const { return connections_.load(std::memory_order_relaxed); }

    // The most connections open at once since the last restartPeak(). On the acceptor's thread only.
    std::size_t peak() const { return peak_; }
    void restartPeak() { peak_ = connections(); }

private:
    static constexpr std::chrono::milliseconds recountInterval{100};

    std::size_t limit_;
    std::size_t others_; // descriptors open but not connections, when last counted (the acceptor's own)
    std::chrono::steady_clock::time_point counted_{}; // when `others_` was counted near the limit
    std::atomic<std::size_t> connections_{0};
    std::size_t peak_ = 0;
};

} // namespace http
