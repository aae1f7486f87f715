#include "http/context_pool.hpp"

#include "console/console.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <sched.h>
#include <thread>

namespace http {
namespace {

// Handlers run after the first that logged, before the lines held meanwhile are written.
constexpr int handlersPerBatch = 64;

// Runs the context's handlers until it is stopped, writing the log lines they hold each time the ready ones
// run out (before the context waits) or a batch of them has run.
void runBatches(boost::asio::io_context &context) {
    while (context.run_one() > 0) {
        if (!console::linesHeld())
            continue;
        for (int i = 0; i < handlersPerBatch && context.poll_one() > 0; ++i) {
        }
        console::writeHeld();
    }
}

// Runs the context's handlers until it is stopped. An exception that escapes a handler outside any
// coroutine's reach costs the operation it belonged to, never the process.
void runHandlers(boost::asio::io_context &context) {
    console::holdLines();
    while (true) {
        try {
            runBatches(context);
            return;
        } catch (const std::exception &e) {
            console::log({"http: handler failed:", e.what()});
        } catch (...) {
            console::log({"http: handler failed with an unknown exception"});
        }
        console::writeHeld();
    }
}

} // namespace

unsigned allowedCores() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&mask)));
    return std::max(1u, std::thread::hardware_concurrency());
}

ContextPool::ContextPool(unsigned size) {
    for (unsigned i = 0; i <= std::max(1u, size); ++i) {
        // Hint 1: each context is run by one thread (others only post to it), so completions stay there.
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
        guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
    }
}

std::vector<boost::asio::io_context::executor_type> ContextPool::connectionExecutors() {
    std::vector<boost::asio::io_context::executor_type> executors;
    for (std::size_t i = 1; i < contexts_.size(); ++i)
        executors.push_back(contexts_[i]->get_executor());
    return executors;
}

void ContextPool::run() {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < contexts_.size(); ++i)
        threads.emplace_back(runHandlers, std::ref(*contexts_[i]));
    runHandlers(listener());
    for (std::thread &t : threads)
        t.join();
}

void ContextPool::stop() {
    for (auto &context : contexts_)
        context->stop();
}

} // namespace http
