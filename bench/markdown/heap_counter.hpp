// Counting of the bytes held through global operator new, switched on only around the conversion being
// measured, so that timed runs pay nothing but a branch.
#pragma once

#include <cstddef>

namespace bench {

// Starts counting from zero; blocks allocated before this call must not be freed while counting.
void startHeapCount();

// Stops counting and returns the most bytes held at once since startHeapCount.
size_t stopHeapCount();

} // namespace bench
