// Gives memory back to the system once many connections have ended: the allocator keeps what its heaps
// free otherwise, and a server that once held 10,000 connections would hold their memory for good.
#pragma once

#include "http/descriptor_budget.hpp"

#include <boost/asio/awaitable.hpp>

namespace http {

// Once a second, trims the allocator's heaps if the connections open have fallen to half the most open
// since the last trim: a handful of trims however many close, none while their number holds or grows. Runs
// on the acceptor's thread.
boost::asio::awaitable<void> returnMemory(DescriptorBudget *budget);

} // namespace http
