// Gives the memory of ended live sessions back to the system: freed blocks stay with the allocator's
// per-thread arenas otherwise, and a server that once held 10,000 pages would keep their memory for good.
#pragma once

// Held by each live session for its life.
class SessionMemory {
public:
    SessionMemory();
    ~SessionMemory();
    SessionMemory(const SessionMemory &) = delete;
    SessionMemory &operator=(const SessionMemory &) = delete;
};
