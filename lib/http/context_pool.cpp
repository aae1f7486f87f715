#include "http/context_pool.hpp"

#include "console/console.hpp"
#include "http/heap_top.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <exception>
#include <sched.h>
#include <utility>

namespace http {
namespace {

// Handlers run after the first that logged, before the lines held meanwhile are written.
constexpr int handlersPerBatch = 64;

// Runs the context's handlers until it is stopped or has none left, writing the log lines they hold each
// time the ready ones run out (before the context waits) or a batch of them has run.
void runBatches(boost::asio::io_context &context) {
    while (context.run_one() > 0) {
        if (!console::linesHeld())
            continue;
        for (int i = 0; i < handlersPerBatch && context.poll_one() > 0; ++i) {
        }
        console::writeHeld();
    }
}

// Runs the context's handlers until it is stopped or has none left. An exception that escapes a handler
// outside any coroutine's reach costs the operation it belonged to, never the process.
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

// A connection context's thread. The context is ended here, when it was replaced, so that what it
// allocated on this thread is freed on this thread; then the thread's heap gives back its top.
void runConnections(std::shared_ptr<boost::asio::io_context> context,
                    std::shared_ptr<std::atomic<bool>> ended) {
    runHandlers(*context);
    context.reset();
    giveBackOwnTop();
    ended->store(true, std::memory_order_release);
}

// A context whose reactor (an epoll descriptor, an eventfd and a timerfd) is made now. Made with its
// first socket, on its own thread, its descriptors would open behind the back of the listener, which
// counts those open when it decides whether to take another connection.
std::shared_ptr<boost::asio::io_context> freshContext() {
    auto context = std::make_shared<boost::asio::io_context>(1);
    const boost::asio::steady_timer makesTheReactor(*context);
    return context;
}

} // namespace

unsigned allowedCores() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&mask)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Hint 1: each context is run by one thread (others only post to it), so completions stay there.
ContextPool::ContextPool(unsigned size)
    : listener_(std::make_unique<boost::asio::io_context>(1)),
      listenerGuard_(boost::asio::make_work_guard(*listener_)) {
    places_.resize(std::max(1u, size));
    for (Place &place : places_) {
        place.context = freshContext();
        place.guard.emplace(boost::asio::make_work_guard(*place.context));
    }
}

ContextPool::Runner ContextPool::started(const std::shared_ptr<boost::asio::io_context> &context) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    return Runner{context, ended, std::thread(runConnections, context, ended)};
}

std::vector<boost::asio::io_context::executor_type> ContextPool::connectionExecutors() {
    std::vector<boost::asio::io_context::executor_type> executors;
    for (Place &place : places_)
        executors.push_back(place.context->get_executor());
    return executors;
}

// The fresh context and its thread come first: if either can't be had, nothing has changed. The old
// context is then held by a guard let go on its own thread, after what was posted there before: once that
// thread finds no work left, nothing else refers to the context, and it may end it.
boost::asio::io_context::executor_type ContextPool::renew(std::size_t at) {
    Place &place = places_.at(at);
    auto fresh = freshContext();
    Guard guard = boost::asio::make_work_guard(*fresh);
    retired_.reserve(retired_.size() + 1);
    Runner runner = started(fresh);
    try {
        boost::asio::post(*place.context,
                          [old = boost::asio::make_work_guard(*place.context)]() mutable { old.reset(); });
    } catch (...) {
        fresh->stop();
        runner.thread.join();
        throw;
    }
    // Let go while the place still holds the old context, which its thread may otherwise end meanwhile.
    place.guard.reset();
    place.guard.emplace(std::move(guard));
    place.context = std::move(fresh);
    retired_.push_back(std::move(place.runner));
    place.runner = std::move(runner);
    return place.context->get_executor();
}

std::size_t ContextPool::joinRetired() {
    std::erase_if(retired_, [](Runner &runner) {
        if (!runner.ended->load(std::memory_order_acquire))
            return false;
        runner.thread.join();
        return true;
    });
    return retired_.size();
}

void ContextPool::run() {
    for (Place &place : places_)
        place.runner = started(place.context);
    runHandlers(*listener_);
    for (Place &place : places_)
        place.runner.thread.join();
    for (Runner &runner : retired_)
        runner.thread.join();
    retired_.clear();
}

void ContextPool::stop() {
    listener_->stop();
    for (Place &place : places_)
        place.context->stop();
    for (Runner &runner : retired_)
        if (auto context = runner.context.lock())
            context->stop();
}

} // namespace http
