// The answer to a client's close frame: its code echoed when that code may be sent on the wire, 1002 when
// the frame is a protocol error. Worked out from the client's bytes as they are read, since the library
// echoes codes it shouldn't (5000 and up) and refuses one it should take (1014).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace websocket {

// The codes an endpoint may send in a close frame: 1000-1003, 1007-1014 and 3000-4999.
bool isSendableCloseCode(std::uint16_t code);

// The code that answers a close frame with this (unmasked) payload: 1000 for none, the code itself when it
// is sendable and the reason is UTF-8, else 1002.
std::uint16_t closeReply(std::string_view payload);

// Follows the frames a client sends, over any split of the byte stream, until its first close frame is
// whole; then holds the code that answers it.
class CloseWatch {
public:
    void feed(const unsigned char *data, std::size_t size);

    // The answer, once the client's close frame has arrived whole; handed out once.
    std::optional<std::uint16_t> takeReply();

private:
    void headerComplete();
    void payloadComplete();

    std::array<unsigned char, 14> header_{};
    std::size_t headerBytes_ = 0;
    std::size_t headerWanted_ = 2;
    std::uint64_t payloadLeft_ = 0;
    bool inPayload_ = false;
    bool closing_ = false;   // the frame being read is a close frame
    bool malformed_ = false; // and breaks a rule for control frames
    std::string closePayload_;
    std::uint64_t unmasked_ = 0;
    bool done_ = false;
    std::optional<std::uint16_t> reply_;
};

} // namespace websocket
