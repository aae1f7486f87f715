// The threads that run connections: one io_context per core the process may run on, each run by a thread of
// its own. A connection stays on the context it was given, so its work never hops threads and needs no
// strand; one context shared by every thread hands each readiness event from the thread waiting on epoll to
// another, which halved throughput. The listener has a context and thread of its own, serving no
// connection.
//
// A connection context keeps, for reuse, a record of every socket it has ever had open at once and frees
// them only when it goes; its thread keeps freed blocks in caches of its own. Once a context serves no
// connection after many, it can be replaced by a fresh one on a fresh thread: the old thread runs what
// remains queued or pending on the old context, then ends it and itself, and all of that is freed.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace http {

// The cores in the process's affinity mask (taskset, cgroups), which the machine's core count ignores; more
// threads than cores only take turns on them and lengthen every wait.
unsigned allowedCores();

class ContextPool {
public:
    // `size` connection contexts and the listener's.
    explicit ContextPool(unsigned size);
    ContextPool(const ContextPool &) = delete;
    ContextPool &operator=(const ContextPool &) = delete;

    // The context the listener runs on, run by the caller of run().
    boost::asio::io_context &listener() { return *listener_; }

    // The connection contexts' executors, in a fixed order of places. On the listener's thread, or before
    // run().
    std::vector<boost::asio::io_context::executor_type> connectionExecutors();

    // On the listener's thread, while run() runs: the connection context at `place` is replaced by a fresh
    // one, run by a thread of its own, whose executor is returned. Nothing may be given to the old context
    // from now on; it ends once nothing is left queued or pending there. Throws, changing nothing, when no
    // context or thread can be made.
    boost::asio::io_context::executor_type renew(std::size_t place);

    // On the listener's thread: joins the threads of replaced contexts that have ended; how many still run.
    std::size_t joinRetired();

    // Runs every context on a thread of its own (the caller's for the listener's) until stop().
    void run();
    // On the listener's thread: ends run(), replaced contexts still running included.
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    struct Runner {
        std::weak_ptr<boost::asio::io_context> context;
        std::shared_ptr<std::atomic<bool>> ended;
        std::thread thread;
    };
    struct Place {
        std::shared_ptr<boost::asio::io_context> context; // also the runner's, which ends it once alone
        std::optional<Guard> guard; // a context without connections must keep running for the next one
        Runner runner;
    };

    static Runner started(const std::shared_ptr<boost::asio::io_context> &context);

    std::unique_ptr<boost::asio::io_context> listener_;
    Guard listenerGuard_;
    std::vector<Place> places_;
    std::vector<Runner> retired_; // running what their replaced contexts still hold
};

} // namespace http
