/*
 * Runs one Sessions object per core in step: the calling thread posts a job, each worker runs it
 * on its own shard, and the caller runs it on shard 0 and then waits for the workers. A generation
 * number tells workers that a job is new, while begun_ and finished_ count them in and out under
 * mutex_. Between jobs the workers leave their shards alone, so the caller reads and changes them
 * without a lock.
 */
#include "sharded_sessions.hpp"

#include <pthread.h>
#include <sched.h>

namespace {

void pin(pthread_t thread, int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    ::pthread_setaffinity_np(thread, sizeof set, &set);
}

} // namespace

std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    // Core 0 is assumed when the affinity can't be read, so that the list isn't empty.
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return {0};
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &set))
            cores.push_back(core);
    return cores;
}

ShardedSessions::ShardedSessions(const std::vector<int> &cores) {
    // An empty core list still gets shard 0, which the caller runs. All shards exist before the
    // first worker starts, since workers index the vector without a lock.
    for (std::size_t i = 0; i < std::max<std::size_t>(cores.size(), 1); ++i)
        shards_.push_back(std::make_unique<Sessions>());
    if (cores.size() <= 1)
        return;
    pin(::pthread_self(), cores[0]);
    for (std::size_t shard = 1; shard < cores.size(); ++shard) {
        workers_.emplace_back([this, shard] { work(shard); });
        pin(workers_.back().native_handle(), cores[shard]);
    }
}

ShardedSessions::~ShardedSessions() {
    {
        // Set under the mutex, so a worker can't miss the wake-up between testing its condition
        // and going to sleep.
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

void ShardedSessions::work(std::size_t shard) {
    // The last generation this worker ran; wake-ups meant for the caller leave it equal to
    // generation_, so no job runs twice.
    unsigned long seen = 0;
    while (true) {
        const Job *job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return quitting_ || generation_ != seen; });
            if (quitting_)
                return;
            seen = generation_;
            job = job_;
            ++begun_;
        }
        changed_.notify_all();
        // Run without the lock so that shards work in parallel. The pointer stays good because
        // onEveryShard doesn't return before every worker has finished.
        const bool ok = (*job)(*shards_[shard], shard);
        if (!ok)
            abandoned_ = true; // the others need not wait out the deadline
        {
            std::lock_guard lock(mutex_);
            allSucceeded_ = allSucceeded_ && ok;
            ++finished_;
        }
        changed_.notify_all();
    }
}

bool ShardedSessions::onEveryShard(const Job &job, const std::function<bool()> &started) {
    const std::size_t workers = workers_.size();
    {
        std::unique_lock lock(mutex_);
        job_ = &job;
        begun_ = finished_ = 0;
        allSucceeded_ = true;
        abandoned_ = false;
        ++generation_;
        changed_.notify_all();
        // Waiting releases the mutex, which the workers need to pick up the job.
        changed_.wait(lock, [&] { return begun_ == workers; });
    }
    // When started fails, shard 0 skips the job, and abandoned_ lets the workers' message waits
    // end early.
    const bool ok = started() && job(*shards_[0], 0);
    if (!ok)
        abandoned_ = true;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ == workers; });
    return ok && allSucceeded_;
}

bool ShardedSessions::open(const std::string &path, std::size_t count, Clock::time_point deadline) {
    const std::size_t shards = shards_.size();
    const Job job = [&](Sessions &s, std::size_t shard) {
        // The remainder goes to the first shards: 10 sessions over 4 shards become 3, 3, 2 and 2.
        return s.open(path, count / shards + (shard < count % shards ? 1 : 0), deadline);
    };
    return onEveryShard(job, [] { return true; });
}

void ShardedSessions::expectMarker(const std::string &marker) {
    for (auto &shard : shards_)
        shard->expectMarker(marker);
}

bool ShardedSessions::awaitMessages(std::size_t messages, Clock::time_point deadline,
                                    const std::function<bool()> &save) {
    const Job job = [&](Sessions &s, std::size_t) {
        return s.awaitMessages(messages, deadline, &abandoned_);
    };
    return onEveryShard(job, save);
}

std::size_t ShardedSessions::size() const {
    std::size_t total = 0;
    for (const auto &shard : shards_)
        total += shard->size();
    return total;
}

const std::vector<Arrival> &ShardedSessions::arrivals(std::size_t session) const {
    std::size_t shard = 0;
    // The index must be below size(). With shards of 3, 3, 2 and 2, session 7 becomes 4, then 1,
    // and is found as session 1 of shard 2.
    while (session >= shards_[shard]->size())
        session -= shards_[shard++]->size();
    return shards_[shard]->arrivals(session);
}

std::size_t ShardedSessions::failed() const {
    std::size_t total = 0;
    for (const auto &shard : shards_)
        total += shard->failed();
    return total;
}
