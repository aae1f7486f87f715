// An allocator that takes a block of each request's own size from the system, for asynchronous operations
// that may wait as long as a page stays open. Asio hands a thread's next operation the block its last one
// freed, however much larger, when the operation comes with the default allocator: such a wait would keep
// the block of, say, a handshake's write for the page's whole life.
#pragma once

#include <cstddef>
#include <memory>

namespace console {

template <class T> struct ExactAllocator {
    using value_type = T;
    ExactAllocator() = default;
    template <class U> ExactAllocator(const ExactAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
    template <class U> bool operator==(const ExactAllocator<U> &) const noexcept { return true; }
};

} // namespace console
