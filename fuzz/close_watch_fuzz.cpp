// The close-frame watch over any byte stream a client sends: the answer doesn't depend on how the stream is
// split into reads, comes once at most, is a code that may be sent, and is the payload's own answer for a
// stream that is one well-formed close frame.
#include "support.hpp"
#include "websocket/close_reply.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using fuzz::require;

std::optional<std::uint16_t> replyTo(const std::uint8_t *data, std::size_t size, std::size_t piece) {
    websocket::CloseWatch watch;
    std::optional<std::uint16_t> reply;
    for (std::size_t at = 0; at < size; at += piece) {
        watch.feed(data + at, std::min(piece, size - at));
        if (std::optional<std::uint16_t> now = watch.takeReply()) {
            require(!reply);
            reply = now;
        }
    }
    require(!watch.takeReply());
    return reply;
}

// The stream as a masked close frame with the input as its payload, when it fits in one.
std::string closeFrame(const std::uint8_t *payload, std::size_t size) {
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string frame = {'\x88', static_cast<char>(0x80 | size)};
    frame.append(reinterpret_cast<const char *>(mask), 4);
    for (std::size_t i = 0; i < size; ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

} // namespace

// The first byte picks the size of the reads; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    std::optional<std::uint16_t> whole = replyTo(data + 1, size - 1, size);
    require(replyTo(data + 1, size - 1, piece) == whole);
    require(!whole || websocket::isSendableCloseCode(*whole));

    if (size - 1 <= 125) {
        const std::string frame = closeFrame(data + 1, size - 1);
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame.data());
        const std::string_view payload(reinterpret_cast<const char *>(data + 1), size - 1);
        require(replyTo(bytes, frame.size(), piece) == websocket::closeReply(payload));
    }
    return 0;
}
