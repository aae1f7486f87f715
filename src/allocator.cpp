#include "allocator.hpp"

#include <malloc.h>

void settleAllocator() {
    // A note's buffers (up to about a megabyte) come from the heap and stay there for the next request;
    // larger blocks, such as the list of a huge tree, are mapped and given back at once. Up to 8 MiB free
    // at the top of a heap is kept rather than trimmed.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}
