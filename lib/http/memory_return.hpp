// Gives memory back to the system once many connections have ended: the allocator keeps what its heaps
// free otherwise, Asio keeps its record of every socket a context ever had open, and a server that once
// held 10,000 connections would hold their memory for good.
#pragma once

#include "http/connection_handoff.hpp"
#include "http/context_pool.hpp"
#include "http/descriptor_budget.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

namespace http {

// One per connection context, in the pool's order of places.
using Handoffs = std::vector<std::unique_ptr<ConnectionHandoff>>;

// Once a second: replaces each connection context that serves no connection after many at once by a fresh
// one, and then, or if the connections open have fallen to half the most open since the last time, gives
// back the free memory of every thread's heap. A handful of times however many close, never while their
// number holds or grows. Runs on the listener's thread, the only one that gives connections to the
// contexts.
boost::asio::awaitable<void> returnMemory(DescriptorBudget *budget, ContextPool *pool, Handoffs *handoffs);

} // namespace http
