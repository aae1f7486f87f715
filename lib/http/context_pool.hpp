// The threads that run connections: one io_context per core the process may run on, each run by a thread of
// its own. A connection stays on the context it was given, so its work never hops threads and needs no
// strand; one context shared by every thread hands each readiness event from the thread waiting on epoll to
// another, which halved throughput. The listener has a context and thread of its own, serving no connection:
// what it allocates for each connection (the reactor's record of the socket, which Asio keeps for reuse and
// never frees) then lies packed in its heap instead of pinning, scattered among the connections' freed
// buffers, pages that could otherwise go back to the system.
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
    // `size` connection contexts and the listener's.
    explicit ContextPool(unsigned size);

    // The context the listener runs on, run by the caller of run().
    boost::asio::io_context &listener() { return *contexts_.front(); }

    // The connection contexts' executors.
    std::vector<boost::asio::io_context::executor_type> connectionExecutors();

    // Runs every context on a thread of its own (the caller's for the listener's) until stop().
    void run();
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> guards_; // a context without connections must keep running for the next one
};

} // namespace http
