#include "http/heap_top.hpp"

#include <cstdlib>
#include <malloc.h>
#include <mutex>

namespace http {
namespace {

// Freeing a block of at least 64 KiB is what has the allocator trim the top of the block's heap; this one
// is that large and, below the mmap threshold, comes from the heap of the thread that asks for it.
constexpr std::size_t keyBytes = 128 << 10;

// The trim threshold is the process's: lowered by one thread at a time and always set back.
std::mutex thresholdMutex;

} // namespace

void *heapTopKey() {
    return std::malloc(keyBytes);
}

void giveBackTops(std::span<void *const> keys) {
    std::lock_guard lock(thresholdMutex);
    ::mallopt(M_TRIM_THRESHOLD, 0);
    for (void *key : keys)
        std::free(key);
    ::mallopt(M_TRIM_THRESHOLD, keptHeapTop);
}

void giveBackOwnTop() {
    void *key = heapTopKey();
    giveBackTops({&key, 1});
}

} // namespace http
