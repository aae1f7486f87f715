/*
 * Drives many WebSocket clients from one thread: each socket connects and sends its upgrade
 * request while blocking, then turns non-blocking and is read through one epoll instance. open and
 * awaitMessages both wait in pump, which hands readable sessions to onReadable; that buffers the
 * bytes and passes them to parse. parse moves a session from head to pong to open, or to ended,
 * and updates the counters that the waits test. A marker has to be set before the messages it
 * should match are parsed, because the match is decided on arrival.
 */
#include "sessions.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

int connectTo8080() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8080);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The descriptor is tested first, so a failed socket call skips connect, and only a descriptor
    // that was opened is closed below.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

namespace {

// Sessions that open sends off before waiting for their pongs: 600 go as 256, 256 and 88.
constexpr std::size_t batch = 256;

// send may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest. MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
// which would end the process.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string upgradeRequest(const std::string &path) {
    return "GET /ws/" + path +
           " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// A masked ping with an empty payload (the zero mask changes nothing).
const std::string ping("\x89\x80\0\0\0\0", 6);

} // namespace

Sessions::Sessions() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

Sessions::~Sessions() {
    for (Session &s : sessions_)
        if (s.fd >= 0)
            ::close(s.fd);
    ::close(epoll_);
}

bool Sessions::open(const std::string &path, std::size_t count, Clock::time_point deadline) {
    sessions_.reserve(sessions_.size() + count);
    std::string request = upgradeRequest(path);
    while (count > 0) {
        std::size_t n = std::min(count, batch);
        for (std::size_t i = 0; i < n; ++i) {
            int fd = connectTo8080();
            if (fd < 0 || !sendAll(fd, request))
                return false;
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            sessions_.emplace_back();
            sessions_.back().fd = fd;
            epoll_event ev{};
            ev.events = EPOLLIN;
            // The index is stored, not a pointer, because a later open may make the vector move
            // its elements.
            ev.data.u64 = sessions_.size() - 1;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        }
        count -= n;
        // opened_ and the size both count from construction, so the test also holds when open is
        // called again.
        if (!pump(deadline, [this] { return opened_ == sessions_.size(); }))
            return false;
    }
    return true;
}

bool Sessions::awaitMessages(std::size_t messages, Clock::time_point deadline,
                             const std::atomic<bool> *abandoned) {
    // The target must be in place before pumping: parse adds a session only when its total becomes
    // equal to awaited_. Those already there are counted here. With a target of 3, a session
    // holding 3 counts now and one holding 2 counts at its next message.
    awaited_ = messages;
    haveAwaited_ = static_cast<std::size_t>(
        std::count_if(sessions_.begin(), sessions_.end(),
                      [messages](const Session &s) { return s.arrivals.size() >= messages; }));
    // An abandoned wait also returns true, so the failure has to be reported by the side that set
    // the flag.
    return pump(deadline, [this, abandoned] {
        return haveAwaited_ == sessions_.size() || (abandoned != nullptr && abandoned->load());
    });
}

std::size_t Sessions::failed() const {
    return ended_;
}

void Sessions::markEnded(Session &s) {
    if (s.state != State::ended)
        ++ended_;
    s.state = State::ended;
}

bool Sessions::pump(Clock::time_point deadline, const std::function<bool()> &done) {
    epoll_event events[512];
    // The condition is tested before failure and time, so one already met succeeds even after the
    // deadline. Otherwise a single ended session fails the whole wait.
    while (!done()) {
        if (failed() > 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // Waits are cut to 100 ms so that done is asked again without any event, which is how a
        // flag set by another thread gets noticed.
        int n = ::epoll_wait(epoll_, events, 512, static_cast<int>(std::min<long>(left, 100)));
        for (int i = 0; i < n; ++i)
            onReadable(sessions_[events[i].data.u64]);
    }
    return true;
}

// The messages completed by one readiness event are timed by its first read, before any of them is parsed,
// so that the generator's own parsing doesn't count as the server's latency.
void Sessions::onReadable(Session &s) {
    char buf[65536];
    std::optional<Clock::time_point> received;
    while (true) {
        ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (!received)
                received = Clock::now();
            s.in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        // Zero is the peer closing; EAGAIN only means the socket has been emptied, the normal way
        // out of the loop.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            markEnded(s);
        break;
    }
    parse(s, received.value_or(Clock::now()));
}

void Sessions::parse(Session &s, Clock::time_point received) {
    if (s.state == State::awaitingHead) {
        std::size_t end = s.in.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        if (s.in.compare(0, 12, "HTTP/1.1 101") != 0 || !sendAll(s.fd, ping)) {
            markEnded(s);
            return;
        }
        // Bytes behind the blank line are already frames, so they stay in the buffer for the loop
        // below.
        s.in.erase(0, end + 4);
        s.state = State::awaitingPong;
    }
    std::size_t at = 0;
    while (s.state != State::ended && s.in.size() - at >= 2) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s.in[at + i]); };
        // Lengths up to 125 stand in these seven bits; 126 announces two length bytes and 127
        // eight, highest first. Bytes 0x81 0x7e 0x01 0x2c give 1 << 8 | 0x2c = 300 with a header
        // of 4.
        std::size_t length = byte(1) & 0x7f;
        std::size_t header = 2;
        if (length >= 126) {
            std::size_t bytes = length == 126 ? 2 : 8;
            if (s.in.size() - at < 2 + bytes)
                break;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                length = length << 8 | byte(2 + i);
            header += bytes;
        }
        // An incomplete frame leaves at on its first byte, so it is parsed afresh once more has
        // been read.
        if (s.in.size() - at < header + length)
            break;
        unsigned opcode = byte(0) & 0x0f;
        if (opcode == 0xa && s.state == State::awaitingPong) {
            s.state = State::open;
            ++opened_;
        } else if (opcode == 0x1) {
            std::string_view payload(s.in.data() + at + header, length);
            s.arrivals.push_back({received, payload.find(marker_) != std::string_view::npos});
            // Equality, not at least, so that a session is counted once per wait however many
            // messages follow.
            haveAwaited_ += s.arrivals.size() == awaited_ ? 1 : 0;
        } else if (opcode == 0x8) {
            markEnded(s);
        }
        at += header + length;
    }
    s.in.erase(0, at);
}
