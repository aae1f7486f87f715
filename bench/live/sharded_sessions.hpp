// Sessions spread over several threads, one per load core, so that receiving a save's messages on many
// sessions is parallel and each is timed by the thread that reads it. The first shard runs on the calling
// thread, which is pinned to the first core; with one core nothing else runs.
#pragma once

#include "sessions.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The cores this process may run on, in order (as taskset gave them).
std::vector<int> allowedCores();

class ShardedSessions {
public:
    explicit ShardedSessions(const std::vector<int> &cores);
    ~ShardedSessions();
    ShardedSessions(const ShardedSessions &) = delete;
    ShardedSessions &operator=(const ShardedSessions &) = delete;

    // Opens count sessions on /ws/path, shared out evenly over the shards.
    bool open(const std::string &path, std::size_t count, Clock::time_point deadline);

    void expectMarker(const std::string &marker);

    // Runs `save` once every shard is reading, then reads until every session has received `messages` text
    // messages in all or the deadline passes. False also when `save` fails.
    bool awaitMessages(
        std::size_t messages, Clock::time_point deadline,
        const std::function<bool()> &save = [] { return true; });

    std::size_t size() const;
    const std::vector<Arrival> &arrivals(std::size_t session) const; // sessions numbered shard by shard
    std::size_t failed() const;

private:
    using Job = std::function<bool(Sessions &, std::size_t shard)>;

    // Runs job on every shard at once; `started` runs on this thread once all workers have begun it.
    bool onEveryShard(const Job &job, const std::function<bool()> &started);
    void work(std::size_t shard);

    std::vector<std::unique_ptr<Sessions>> shards_;
    std::vector<std::thread> workers_; // worker i drives shard i + 1

    std::mutex mutex_;
    std::condition_variable changed_;
    const Job *job_ = nullptr;
    unsigned long generation_ = 0; // one more for every job posted
    std::size_t begun_ = 0, finished_ = 0;
    bool allSucceeded_ = true;
    bool quitting_ = false;
    std::atomic<bool> abandoned_{false};
};
