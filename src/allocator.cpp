#include "allocator.hpp"

#include "http/heap_top.hpp"

#include <malloc.h>

void settleAllocator() {
    // A note's buffers (up to about a megabyte) come from the heap and stay there for the next request;
    // larger blocks, such as the list of a huge tree, are mapped and given back at once. The free top of a
    // heap kept rather than trimmed is the server's, which gives it back once many connections have ended.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, http::keptHeapTop);
}
