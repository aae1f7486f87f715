#include "session_memory.hpp"

#include <algorithm>
#include <cstddef>
#include <malloc.h>
#include <mutex>

namespace {

// Fewer sessions than this are not worth a trim, which walks every arena.
constexpr std::size_t trimFloor = 64;

struct Counts {
    std::mutex mutex;
    std::size_t open = 0;
    std::size_t peak = 0; // the most open since the last trim
};

Counts &counts() {
    static auto *c = new Counts; // never destroyed: sessions may end while the process exits
    return *c;
}

} // namespace

SessionMemory::SessionMemory() {
    std::lock_guard lock(counts().mutex);
    counts().peak = std::max(counts().peak, ++counts().open);
}

// Trims each time half of the sessions open at the peak have gone, and when the last one goes: a handful
// of trims however many close.
SessionMemory::~SessionMemory() {
    std::lock_guard lock(counts().mutex);
    const std::size_t open = --counts().open;
    if (open != 0 && (counts().peak < trimFloor || open > counts().peak / 2))
        return;
    counts().peak = open;
    malloc_trim(0);
}
