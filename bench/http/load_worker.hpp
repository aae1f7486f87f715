// One thread of the load: its keep-alive connections, each asking for the same path again and again, read
// by one epoll loop. Bodies are dropped in the kernel unread, so that a large answer costs the load little
// more than a small one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

struct LoadPlan {
    std::uint16_t port = 0;
    std::string request;            // the whole GET, sent as is on every turn
    Clock::time_point measureStart; // answers to requests sent before this are the warm-up
    Clock::time_point end;          // nothing is sent or counted after this
};

struct WorkerResult {
    std::uint64_t answers = 0;                // requests sent and answered within the measured time
    std::vector<std::uint32_t> latencyMicros; // one per answer counted
    std::uint64_t errors = 0;                 // refused, reset or closed connections, non-200, short bodies
    std::string firstError;
    bool copiedBodies = false; // the kernel refused to drop bodies unread, so they were read into a buffer
};

// Runs `connections` connections to 127.0.0.1 on the calling thread until plan.end.
WorkerResult runWorker(const LoadPlan &plan, std::size_t connections);
