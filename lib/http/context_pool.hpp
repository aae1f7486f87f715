// The threads that run connections: one io_context per core the process may run on, each run by a thread of
// its own. A connection stays on the context it was given, so its work never hops threads and needs no
// strand; one context shared by every thread hands each readiness event from the thread waiting on epoll to
// another, which halved throughput.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace http {

// The cores in the process's affinity mask (taskset, cgroups), which the machine's core count ignores; more
// threads than cores only take turns on them and lengthen every wait.
unsigned allowedCores();

class ContextPool {
public:
    explicit ContextPool(unsigned size);

    // The context the listener runs on.
    boost::asio::io_context &first() { return *contexts_.front(); }

    // The next context in turn. Called from the listener's coroutine only.
    boost::asio::io_context::executor_type nextExecutor();

    // Runs every context on a thread of its own (the caller's among them) until stop().
    void run();
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> guards_; // a context without connections must keep running for the next one
    std::size_t next_ = 0;
};

} // namespace http
