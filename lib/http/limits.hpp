// The HTTP server's limits, each with its reason. The ones a test build changes (how long a client may keep
// the server waiting, how much memory work in flight may take) live in a translation unit of their own
// (limits/limits.cpp), so that it can link short and small ones instead of waiting a minute or filling
// gigabytes.
#pragma once

#include <chrono>
#include <cstddef>

namespace http::limits {

// The whole header block, start line included: far more than any browser sends, and what a connection that
// never finishes its request can hold.
inline constexpr std::size_t headerBytes = 64 << 10;

// A body is read whole (and ignored by every route) so that it can't be taken for the next request.
inline constexpr std::size_t bodyBytes = 1 << 20;

// How many leading bytes content-type detection looks at: as many as the web's rules for it name.
inline constexpr std::size_t sniffBytes = 512;

// The longest Location a redirect may carry: the response's fields have 16-bit offsets, with room for ": ".
inline constexpr std::size_t locationBytes = 65533;

// Bounds on draining a request's rest before closing, so that a client that never stops sending can't hold
// the connection.
inline constexpr std::chrono::seconds lingerTime{1};
inline constexpr std::size_t lingerBytes = 4 << 20;

// Work under this size never waits for the memory budget: it is counted, that's all.
inline constexpr std::size_t smallWorkBytes = 1 << 20;

// Idle connections closed at a time when descriptors run short and a client waits: enough that a backlog of
// thousands moves in tens of rounds.
inline constexpr std::size_t idleBatch = 128;

// An answer or update whose peer takes no bytes for this long ends its connection: until then the server
// holds the unsent rest of it, which for a page can be megabytes.
extern const std::chrono::steady_clock::duration stall;

// A request's header block must be complete this long after its first byte arrives; the wait for that
// first byte on a kept-alive connection has no limit.
extern const std::chrono::steady_clock::duration header;

// How long a request whose work doesn't fit in the memory budget waits for room before it is answered 503.
extern const std::chrono::steady_clock::duration budgetWait;

// While the memory budget is full, a connection holding some of it whose peer has taken no byte for this
// long is closed to make room: a reader that keeps up takes bytes far more often.
extern const std::chrono::steady_clock::duration stalledHolder;

// The memory budget for work in flight: a quarter of the machine's memory, so that the server leaves the
// rest to the editor and browser beside it, and at most 4 GiB, more than any number of real notes needs.
std::size_t memoryBudgetBytes();

} // namespace http::limits
