// Gives memory back to the system once many connections have ended: the allocator keeps what its heaps
// free otherwise, and a server that once held 10,000 connections would hold their memory for good.
#pragma once

#include "http/context_pool.hpp"
#include "http/descriptor_budget.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>

namespace http {

// The free top of a heap the allocator keeps rather than trims (its trim threshold, which the application
// sets at start-up): a note's buffers, up to about a megabyte, stay there for the next request.
inline constexpr std::size_t keptHeapTop = 8 << 20;

// Once a second, gives back the free memory of the connection threads' heaps and the listener's if the
// connections open have fallen to half the most open since the last time: a handful of times however many
// close, never while their number holds or grows. Runs on the listener's thread.
boost::asio::awaitable<void> returnMemory(DescriptorBudget *budget, ContextPool *pool);

} // namespace http
