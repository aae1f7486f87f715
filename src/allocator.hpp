// The memory allocator's settings for programs that convert documents over and over.
#pragma once

// glibc raises its mmap and trim thresholds only after it has freed a large block; until then every
// conversion of a large note maps, faults in and unmaps its buffers afresh, which costs about a quarter of
// the time. Fixed thresholds give that speed from the start without keeping large blocks once freed.
void settleAllocator();
