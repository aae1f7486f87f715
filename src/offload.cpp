/*
 * Runs blocking work away from the awaiting coroutine's thread. runOnPool suspends the coroutine
 * while a pool thread runs the work, then the outcome is posted back to the coroutine's own
 * executor, where it resumes.
 */
#include "offload.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <thread>

namespace {

boost::asio::thread_pool &workers() {
    // Made on the first call and shared by all later ones. hardware_concurrency may return 0 when
    // the count is unknown, so there are at least two threads.
    static boost::asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

struct RunOnPool {
    template <class Handler> void operator()(Handler handler, std::function<void()> work) const {
        // Keeps the awaiting executor's context alive until the result is posted back to it.
        auto home = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        boost::asio::post(workers(), [handler = std::move(handler), work = std::move(work),
                                      home = std::move(home)]() mutable {
            // Stays null when the work succeeds. An exception leaving the handler on a pool thread
            // would end the process, so it is carried back and rethrown at the co_await.
            std::exception_ptr failure;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            // Calling the handler right here would resume the coroutine on the pool thread.
            boost::asio::post(
                home, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
        });
    }
};

} // namespace

boost::asio::awaitable<void> runOnPool(std::function<void()> work) {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr)>(
        RunOnPool{}, boost::asio::use_awaitable, std::move(work));
}
