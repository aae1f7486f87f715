// Runs blocking work (a file read and its conversion, a directory walk) on the worker pool and resumes the
// awaiting coroutine on its own executor, so connection threads never block.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace http {

// An exception thrown by `work` is rethrown in the awaiting coroutine.
boost::asio::awaitable<std::string> offload(std::function<std::string()> work);

} // namespace http
