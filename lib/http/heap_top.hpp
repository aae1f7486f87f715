// The free top of a thread's heap, which the allocator gives back only when a large block of that heap is
// freed while the top exceeds its trim threshold: malloc_trim returns the free pages inside every heap and
// the main heap's top, but leaves the other heaps' tops resident.
#pragma once

#include <cstddef>
#include <span>

namespace http {

// The free top of a heap the allocator keeps rather than trims (its trim threshold, which the application
// sets at start-up): a note's buffers, up to about a megabyte, stay there for the next request.
inline constexpr std::size_t keptHeapTop = 8 << 20;

// A block the thread that calls it allocates from its own heap, whose freeing by giveBackTops trims the top
// of that heap.
void *heapTopKey();

// Frees the keys with no top kept, so that each one's heap gives back its free top.
void giveBackTops(std::span<void *const> keys);

// The calling thread's heap gives back its free top.
void giveBackOwnTop();

} // namespace http
