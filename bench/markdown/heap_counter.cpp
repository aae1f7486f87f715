// Replaces the global allocation functions with malloc-backed ones that count usable sizes while on.
#include "heap_counter.hpp"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

// The benchmark is single-threaded: plain counters keep the measured runs undisturbed.
bool counting = false;
// Usable bytes of the blocks allocated and not yet released since counting began.
size_t held = 0;
size_t peak = 0;

// An alignment of 0, passed by the plain forms of operator new, takes the malloc branch.
void *allocate(size_t size, size_t alignment) {
    // operator new must return a non-null pointer even for zero bytes, which malloc(0) doesn't
    // promise.
    if (size == 0)
        size = 1;
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at 64 become (100 + 63) / 64 * 64 = 128.
    void *block = alignment <= alignof(std::max_align_t)
                      ? std::malloc(size)
                      : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!block)
        throw std::bad_alloc();
    if (counting) {
        // The usable size is counted, not the requested one, because release can ask for the same
        // figure from the pointer alone.
        held += malloc_usable_size(block);
        if (held > peak)
            peak = held;
    }
    return block;
}

void *allocateOrNull(size_t size, size_t alignment) noexcept {
    // The nothrow forms report failure as null, so the exception has to stop here.
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void release(void *block) noexcept {
    // The size must be read before free, after which the block can't be asked for it.
    if (block && counting)
        held -= malloc_usable_size(block);
    std::free(block);
}

} // namespace

namespace bench {

void startHeapCount() {
    // held is unsigned: freeing a block that was never added would wrap it to a huge value, which
    // the next allocation could record as the peak.
    held = 0;
    peak = 0;
    counting = true;
}

size_t stopHeapCount() {
    // Blocks still alive now can be freed later without touching the result.
    counting = false;
    return peak;
}

} // namespace bench

void *operator new(size_t size) {
    return allocate(size, 0);
}
void *operator new[](size_t size) {
    return allocate(size, 0);
}
void *operator new(size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<size_t>(alignment));
}
void *operator new[](size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<size_t>(alignment));
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return allocateOrNull(size, 0);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return allocateOrNull(size, 0);
}
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateOrNull(size, static_cast<size_t>(alignment));
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateOrNull(size, static_cast<size_t>(alignment));
}

// Every form of delete ends in release, since free takes blocks from both malloc and aligned_alloc
// and needs neither size nor alignment.
void operator delete(void *block) noexcept {
    release(block);
}
void operator delete[](void *block) noexcept {
    release(block);
}
void operator delete(void *block, size_t) noexcept {
    release(block);
}
void operator delete[](void *block, size_t) noexcept {
    release(block);
}
void operator delete(void *block, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void *block, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void *block, size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void *block, size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    release(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    release(block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    release(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    release(block);
}
