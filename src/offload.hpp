// The application's worker pool: blocking work (a note's reading and conversion, the index walk) runs there
// and the awaiting coroutine resumes on its own executor, so connection threads never block.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <utility>

// Runs work on the pool; an exception it throws is rethrown in the awaiting coroutine.
boost::asio::awaitable<void> runOnPool(std::function<void()> work);

// The result of work, run on the pool.
template <class T> boost::asio::awaitable<T> offload(std::function<T()> work) {
    std::optional<T> result;
    // The coroutine stays suspended until work has ended, so the result outlives it.
    co_await runOnPool([&result, &work] { result = work(); });
    co_return std::move(*result);
}
