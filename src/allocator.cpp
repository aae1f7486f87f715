#include "allocator.hpp"

#include <malloc.h>

void settleAllocator() {
    // glibc's own ceiling for the moving mmap threshold on 64-bit systems, and twice that for trimming,
    // which is the pair it moves to by itself.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}
