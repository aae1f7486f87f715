// How long a client may keep the server waiting on it, and how much memory its work in flight may take.
// The values live in a translation unit of their own (limits/limits.cpp) so that a test build can link
// short and small ones instead of waiting a minute or filling gigabytes.
#pragma once

#include <chrono>
#include <cstddef>

namespace http::limits {

// An answer or update whose peer takes no bytes for this long ends its connection: until then the server
// holds the unsent rest of it, which for a page can be megabytes.
extern const std::chrono::steady_clock::duration stall;

// A request's header block must be complete this long after its first byte arrives; the wait for that
// first byte on a kept-alive connection has no limit.
extern const std::chrono::steady_clock::duration header;

// How long a request whose work doesn't fit in the memory budget waits for room before it is answered 503.
extern const std::chrono::steady_clock::duration budgetWait;

// The memory budget for work in flight: a quarter of the machine's memory, so that the server leaves the
// rest to the editor and browser beside it, and at most 4 GiB, more than any number of real notes needs.
std::size_t memoryBudgetBytes();

} // namespace http::limits
