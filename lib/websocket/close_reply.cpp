/*
 * Follows frame boundaries in a client's byte stream until the first close frame ends, then works
 * out the code that answers it. Bytes gather in the header until its full size is known and
 * reached, after which the payload is counted down. Payloads of other frames are skipped; a
 * well-formed close frame's is unmasked and kept. All progress lives in the object, so input may
 * be split at any byte, and once a reply is set further input is ignored.
 */
#include "websocket/close_reply.hpp"

#include <boost/beast/websocket/detail/utf8_checker.hpp>

#include <algorithm>
#include <utility>

namespace websocket {
namespace {

constexpr std::uint16_t protocolError = 1002;
constexpr std::size_t maxControlPayload = 125;
constexpr unsigned char closeOpcode = 0x8;

} // namespace

bool isSendableCloseCode(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

std::uint16_t closeReply(std::string_view payload) {
    if (payload.empty())
        return 1000;
    if (payload.size() == 1)
        return protocolError;
    // High byte first: 0x03 0xE8 gives 3 << 8 | 232 = 1000. The casts keep a byte of 0x80 or more
    // from being sign-extended.
    auto code = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                           static_cast<unsigned char>(payload[1]));
    std::string_view reason = payload.substr(2);
    if (!isSendableCloseCode(code) ||
        !boost::beast::websocket::detail::check_utf8(reason.data(), reason.size()))
        return protocolError;
    return code;
}

void CloseWatch::feed(const unsigned char *data, std::size_t size) {
    while (size > 0 && !done_) {
        if (!inPayload_) {
            header_[headerBytes_++] = *data++;
            --size;
            if (headerBytes_ == 2) {
                // The second byte settles the header's size. A masked frame with length 126 needs
                // 2 + 2 + 4 = 8 bytes; the longest form, 2 + 8 + 4, just fills header_.
                unsigned length = header_[1] & 0x7f;
                headerWanted_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + (header_[1] & 0x80 ? 4 : 0);
            }
            if (headerBytes_ == headerWanted_)
                headerComplete();
            continue;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, size));
        if (closing_ && !malformed_) {
            // The mask is the header's last four bytes. unmasked_ runs on across calls, so a
            // payload split after three bytes resumes with mask byte 3.
            const unsigned char *mask = &header_[headerWanted_ - 4];
            for (std::size_t i = 0; i < take && closePayload_.size() < maxControlPayload; ++i)
                closePayload_ += static_cast<char>(data[i] ^ mask[unmasked_++ % 4]);
        }
        data += take;
        size -= take;
        payloadLeft_ -= take;
        if (payloadLeft_ == 0)
            payloadComplete();
    }
}

void CloseWatch::headerComplete() {
    unsigned length = header_[1] & 0x7f;
    std::uint64_t payload = length;
    if (length >= 126) {
        payload = 0;
        for (std::size_t i = 2; i < (length == 126 ? 4u : 10u); ++i)
            payload = payload << 8 | header_[i];
    }
    bool fin = header_[0] & 0x80;
    bool reserved = header_[0] & 0x70;
    bool masked = header_[1] & 0x80;
    closing_ = (header_[0] & 0x0f) == closeOpcode;
    // Set for every frame but read only for close frames, since data frames may be fragmented or
    // longer.
    malformed_ = !fin || reserved || !masked || payload > maxControlPayload;
    payloadLeft_ = payload;
    inPayload_ = true;
    // With no payload byte to come, feed would never see this frame end.
    if (payload == 0)
        payloadComplete();
}

void CloseWatch::payloadComplete() {
    if (closing_) {
        reply_ = malformed_ ? protocolError : closeReply(closePayload_);
        done_ = true; // the library reads nothing after a close frame
    }
    inPayload_ = false;
    headerBytes_ = 0;
    headerWanted_ = 2;
    unmasked_ = 0;
}

std::optional<std::uint16_t> CloseWatch::takeReply() {
    return std::exchange(reply_, std::nullopt);
}

} // namespace websocket
