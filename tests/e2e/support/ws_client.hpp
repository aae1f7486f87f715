// A small WebSocket client for the end-to-end tests: the opening handshake over 127.0.0.1, then frames read
// and written raw, so that tests can also send what no well-behaved client would.
#pragma once

#include "harness.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <poll.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace e2e {

// The key of RFC 6455's example and the accept value it must produce.
inline constexpr std::string_view sampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr std::string_view sampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

enum Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct Frame {
    bool fin = false;
    std::uint8_t opcode = 0;
    std::string payload;

    // The status code of a close frame, or 1005 (none given) when it carries none.
    unsigned closeCode() const {
        if (payload.size() < 2)
            return 1005;
        return static_cast<unsigned>(static_cast<unsigned char>(payload[0])) << 8 |
               static_cast<unsigned char>(payload[1]);
    }
};

inline std::ostream &operator<<(std::ostream &os, const Frame &f) {
    return os << "frame opcode " << int(f.opcode) << (f.fin ? " fin \"" : " \"") << f.payload << '"';
}

// The upgrade request for target with the usual headers; `extra` lines ("Name: value") are added, and
// headers named in `without` are left out.
inline std::string upgradeRequest(std::string_view target, const std::vector<std::string> &extra = {},
                                  const std::vector<std::string> &without = {},
                                  std::string_view method = "GET") {
    const std::vector<std::pair<std::string, std::string>> usual = {
        {"Host", "127.0.0.1:8080"},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", std::string(sampleKey)},
    };
    std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto &[name, value] : usual)
        if (std::find(without.begin(), without.end(), name) == without.end())
            raw += name + ": " + value + "\r\n";
    for (const std::string &line : extra)
        raw += line + "\r\n";
    return raw + "\r\n";
}

class WsClient {
public:
    // Connects, sends the raw request and reads the answer's head; frames are read after it.
    explicit WsClient(std::string_view rawRequest, unsigned short port = 8080) : connection_(port) {
        if (connection_.send(rawRequest))
            readHead(std::chrono::steady_clock::now() + 10s);
    }
    explicit WsClient(const std::vector<std::string> &extra = {})
        : WsClient(upgradeRequest("/ws/notes.md", extra)) {}

    const Response &handshake() const { return handshake_; }
    bool open() const { return handshake_.status == 101; }
    int fd() const { return connection_.fd(); }

    // Sends one frame, masked as a client must unless told otherwise.
    bool sendFrame(std::uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true) {
        std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
        std::uint8_t mask = masked ? 0x80 : 0;
        if (payload.size() < 126) {
            frame += static_cast<char>(mask | payload.size());
        } else if (payload.size() < 65536) {
            frame += static_cast<char>(mask | 126);
            appendBigEndian(frame, payload.size(), 2);
        } else {
            frame += static_cast<char>(mask | 127);
            appendBigEndian(frame, payload.size(), 8);
        }
        std::string body(payload);
        if (masked) {
            std::uint32_t key = std::random_device{}();
            char k[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
            frame.append(k, 4);
            for (size_t i = 0; i < body.size(); ++i)
                body[i] = static_cast<char>(body[i] ^ k[i % 4]);
        }
        return connection_.send(frame + body);
    }
    bool sendRaw(std::string_view bytes) { return connection_.send(bytes); }
    bool sendClose(unsigned code) {
        std::string payload = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
        return sendFrame(Close, payload);
    }

    // The next frame within the time-out; nullopt on time-out or when the connection ends first.
    std::optional<Frame> readFrame(std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        if (!need(2, deadline))
            return std::nullopt;
        Frame f;
        auto byte = [this](size_t i) { return static_cast<unsigned char>(pending_[i]); };
        f.fin = (byte(0) & 0x80) != 0;
        f.opcode = byte(0) & 0x0f;
        bool masked = (byte(1) & 0x80) != 0;
        size_t length = byte(1) & 0x7f;
        size_t header = 2;
        if (length >= 126) {
            size_t bytes = length == 126 ? 2 : 8;
            if (!need(2 + bytes, deadline))
                return std::nullopt;
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = length << 8 | byte(2 + i);
            header += bytes;
        }
        header += masked ? 4 : 0; // a server never masks; kept so a faulty frame is still consumed whole
        if (!need(header + length, deadline))
            return std::nullopt;
        f.payload = pending_.substr(header, length);
        pending_.erase(0, header + length);
        return f;
    }

    // The next data frame, skipping control frames; nullopt as readFrame.
    std::optional<Frame> readMessage(std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<Frame> f = readFrame(std::max(left, 0ms));
            if (!f || f->opcode < Close)
                return f;
        }
    }

    // True when the server ends the TCP connection within the time-out; frames before the end are kept.
    bool endedByPeer(std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fill(deadline)) {
        }
        return ended_;
    }

    // The close frame the server sends (answering ours or its own), skipping data and other control frames.
    std::optional<Frame> readClose(std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<Frame> f = readFrame(std::max(left, 0ms));
            if (!f || f->opcode == Close)
                return f;
        }
    }

    // Ends the connection without a closing handshake, as a vanishing page does.
    void drop() { connection_.close(); }

private:
    static void appendBigEndian(std::string &out, std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out += static_cast<char>(value >> (8 * i));
    }

    void readHead(std::chrono::steady_clock::time_point deadline) {
        size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(deadline))
                return;
        std::string head = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string status = head.substr(0, lineEnd);
        if (status.size() < 12)
            return;
        handshake_.status = std::atoi(status.substr(9, 3).c_str());
        handshake_.reason = status.size() > 13 ? status.substr(13) : "";
        while (lineEnd != std::string::npos) {
            size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            std::string line =
                head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            handshake_.headers.emplace_back(line.substr(0, colon), value);
        }
        handshake_.complete = true;
    }

    bool need(size_t bytes, std::chrono::steady_clock::time_point deadline) {
        while (pending_.size() < bytes)
            if (!fill(deadline))
                return false;
        return true;
    }

    bool fill(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (connection_.fd() < 0 || ended_ || left.count() <= 0)
            return false;
        pollfd p{connection_.fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[65536];
        ssize_t n = ::recv(connection_.fd(), buf, sizeof buf, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }

    Connection connection_;
    Response handshake_;
    std::string pending_;
    bool ended_ = false;
};

} // namespace e2e
