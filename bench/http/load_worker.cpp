/*
 * Keeps a set of loopback connections busy from one thread, each with a single request outstanding
 * at a time. open() connects and sends; after that epoll hands each readable socket to readable(),
 * which alternates between readHead() and readBody() until answered() records the latency and
 * sends the next request. Failures all end in fail(), and the loops in run() test result_.errors,
 * so the first one stops the worker early. Otherwise it stops when plan.end passes.
 */
#include "load_worker.hpp"
#include "response_head.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The message in readHead() for a full buffer states this size too, so change both together.
constexpr std::size_t headCapacity = 8192;
constexpr std::size_t copyBufferBytes = 1 << 20;

// Lives behind a unique_ptr because epoll holds its raw address: the object must not move while
// its socket is registered.
struct Connection {
    int fd = -1;
    bool inBody = false;
    std::size_t headUsed = 0;
    // Set when a head is complete; meaningful only while inBody is true.
    std::size_t bodyLeft = 0;
    Clock::time_point sentAt;
    std::array<char, headCapacity> head;
};

class Worker {
public:
    explicit Worker(const LoadPlan &plan) : plan_(plan), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~Worker() {
        for (auto &c : connections_)
            if (c->fd >= 0)
                ::close(c->fd);
        if (epoll_ >= 0)
            ::close(epoll_);
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    WorkerResult run(std::size_t count) {
        // The constructor can't report a failed epoll_create1, so it is reported here; the error
        // then keeps both loops below from running.
        if (epoll_ < 0)
            fail("epoll_create1: " + std::string(std::strerror(errno)));
        for (std::size_t i = 0; i < count && result_.errors == 0; ++i)
            open();
        std::array<epoll_event, 256> events;
        while (result_.errors == 0 && live_ > 0) {
            const auto left = plan_.end - Clock::now();
            if (left <= Clock::duration::zero())
                break;
            // The cast rounds down, so with 0.4 ms left it would give 0 and the loop would spin;
            // the extra 1 makes it wait 1 ms instead.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(std::min<long long>(wait, 100)));
            // An interrupted wait leaves n at -1, so the loop over events does nothing and the
            // deadline is checked again.
            if (n < 0 && errno != EINTR)
                fail("epoll_wait: " + std::string(std::strerror(errno)));
            for (int i = 0; i < n; ++i)
                readable(*static_cast<Connection *>(events[i].data.ptr));
        }
        // Moves the result out, so run() is good for one call per Worker.
        return std::move(result_);
    }

private:
    void fail(const std::string &what) {
        // Counts each failure but keeps the text of the first, which is usually the cause of the
        // rest.
        if (result_.errors++ == 0)
            result_.firstError = what;
    }

    // Closes a connection that went wrong; false, as the readers return once a connection is gone.
    bool drop(Connection &c, const std::string &why) {
        fail(why);
        ::close(c.fd);
        // The object stays in connections_ with fd -1: this ends the loop in readable() and keeps
        // the destructor from closing the descriptor twice.
        c.fd = -1;
        --live_;
        return false;
    }

    void open() {
        auto c = std::make_unique<Connection>();
        c->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c->fd < 0)
            return fail("socket: " + std::string(std::strerror(errno)));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(plan_.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The socket is still blocking here, so connect() returns with the outcome known; it
        // becomes non-blocking only afterwards, for the reads.
        if (::connect(c->fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            fail("connect: " + std::string(std::strerror(errno)));
            ::close(c->fd);
            return;
        }
        ::fcntl(c->fd, F_SETFL, ::fcntl(c->fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        // Level-triggered, so bytes left in the socket are reported again by the next epoll_wait.
        event.events = EPOLLIN;
        event.data.ptr = c.get();
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &event) != 0) {
            fail("epoll_ctl: " + std::string(std::strerror(errno)));
            ::close(c->fd);
            return;
        }
        // Counted and stored before the first send, since send() may drop() the connection, which
        // decrements live_.
        ++live_;
        Connection &added = *c;
        connections_.push_back(std::move(c));
        send(added);
    }

    void send(Connection &c) {
        c.sentAt = Clock::now();
        // A request this small always fits an empty send buffer, and the last answer has been read whole.
        const ssize_t sent = ::send(c.fd, plan_.request.data(), plan_.request.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(plan_.request.size()))
            drop(c, sent < 0 ? "send: " + std::string(std::strerror(errno)) : "send: request cut short");
    }

    void answered(Connection &c) {
        c.inBody = false;
        c.headUsed = 0;
        const auto now = Clock::now();
        // Both ends must lie inside the window: a request sent during the warm-up is not counted
        // even if its answer comes after measureStart.
        if (c.sentAt >= plan_.measureStart && now <= plan_.end) {
            ++result_.answers;
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - c.sentAt);
            result_.latencyMicros.push_back(static_cast<std::uint32_t>(micros.count()));
        }
        if (now < plan_.end)
            send(c);
    }

    // Reads what has arrived; false once the connection has nothing more to give for now (or is gone).
    bool readHead(Connection &c) {
        // The space left is never zero, because a full buffer without a complete head is dropped
        // below; a zero-length recv would return 0 and look like a closed connection.
        const ssize_t got = ::recv(c.fd, c.head.data() + c.headUsed, c.head.size() - c.headUsed, 0);
        if (got <= 0)
            return received(c, got);
        c.headUsed += static_cast<std::size_t>(got);
        bool malformed = false;
        const auto head = parseResponseHead({c.head.data(), c.headUsed}, malformed);
        if (malformed)
            return drop(c, "an answer without a well-formed status line and Content-Length");
        if (!head) {
            if (c.headUsed == c.head.size())
                return drop(c, "an answer head over 8 KiB");
            return true;
        }
        if (head->status != 200)
            return drop(c, "status " + std::to_string(head->status));
        // The recv that completes the head may bring body bytes along: 300 bytes with a 100-byte
        // head and a Content-Length of 1000 leave 800 to read.
        const std::size_t bodySeen = c.headUsed - head->headBytes;
        if (bodySeen > head->contentLength)
            return drop(c, "more bytes than the Content-Length");
        c.bodyLeft = head->contentLength - bodySeen;
        c.inBody = true;
        // An empty body, or one that came whole with the head, must finish here: readBody() would
        // ask for 0 bytes and take the 0 it got for a close.
        if (c.bodyLeft == 0)
            answered(c);
        return c.fd >= 0;
    }

    bool readBody(Connection &c) {
        const std::size_t want = c.bodyLeft;
        ssize_t got;
        if (!result_.copiedBodies) {
            // On a TCP socket MSG_TRUNC discards up to want bytes without copying them, hence the
            // null buffer.
            got = ::recv(c.fd, nullptr, want, MSG_TRUNC);
            if (got < 0 && errno == EFAULT) {
                // Switches the whole worker to copying; returning true makes readable() call again
                // at once, now through the other branch.
                result_.copiedBodies = true;
                return true;
            }
        } else {
            // Allocated on first need and shared by the connections, as its contents are never
            // looked at.
            if (!copyBuffer_)
                copyBuffer_ = std::make_unique<char[]>(copyBufferBytes);
            got = ::recv(c.fd, copyBuffer_.get(), std::min(want, copyBufferBytes), 0);
        }
        if (got <= 0)
            return received(c, got);
        c.bodyLeft -= std::min(c.bodyLeft, static_cast<std::size_t>(got));
        if (c.bodyLeft == 0)
            answered(c);
        // answered() may have sent the next request and lost the connection doing so, so the
        // descriptor decides.
        return c.fd >= 0;
    }

    // A recv that gave no bytes: nothing yet, or the end of the connection, which a keep-alive server never
    // chooses mid-test.
    bool received(Connection &c, ssize_t got) {
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return false;
        if (got < 0)
            return drop(c, "recv: " + std::string(std::strerror(errno)));
        return drop(c, c.inBody ? "connection closed with the body short" : "connection closed");
    }

    // Reads until the socket runs dry or is gone, which can take in several answers if the server
    // replies quickly enough.
    void readable(Connection &c) {
        while (c.fd >= 0 && (c.inBody ? readBody(c) : readHead(c))) {
        }
    }

    // A reference, so the plan must outlive the worker.
    const LoadPlan &plan_;
    int epoll_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::size_t live_ = 0;
    std::unique_ptr<char[]> copyBuffer_;
    WorkerResult result_;
};

} // namespace

WorkerResult runWorker(const LoadPlan &plan, std::size_t connections) {
    Worker worker(plan);
    return worker.run(connections);
}
