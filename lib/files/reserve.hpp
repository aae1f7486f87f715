// The descriptors kept free for the files that requests open, and the counts it is reckoned from.
#pragma once

#include <cstddef>

namespace files {

// The process's limit of open files (RLIMIT_NOFILE), or a very large number when there is none.
std::size_t openFileLimit();

// The descriptors open in this process now, less the one the count itself uses.
std::size_t openDescriptors();

// The smaller of 64 and an eighth of the limit: a page and a static file each hold one descriptor at a
// time, an index walk one per level it is down, and under a limit of 256 most still go to connections.
std::size_t descriptorReserve(std::size_t limit);

} // namespace files
