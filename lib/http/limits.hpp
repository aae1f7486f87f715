// How long a client may keep the server waiting on it. The values live in a translation unit of their own
// (limits/limits.cpp) so that a test build can link short ones instead of waiting a minute.
#pragma once

#include <chrono>

namespace http::limits {

// An answer or update whose peer takes no bytes for this long ends its connection: until then the server
// holds the unsent rest of it, which for a page can be megabytes.
extern const std::chrono::steady_clock::duration stall;

// A request's header block must be complete this long after its first byte arrives; the wait for that
// first byte on a kept-alive connection has no limit.
extern const std::chrono::steady_clock::duration header;

} // namespace http::limits
