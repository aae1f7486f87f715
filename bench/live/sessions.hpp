// Many WebSocket client sessions on one path of 127.0.0.1:8080, driven by one epoll loop: opened and armed
// in batches, then every text message each receives is timed by the reads that complete it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// A connection to 127.0.0.1:8080 with Nagle off, or -1.
int connectTo8080();

struct Arrival {
    Clock::time_point at;
    bool holdsMarker; // the payload contains the marker expected at that time
};

class Sessions {
public:
    Sessions();
    ~Sessions();
    Sessions(const Sessions &) = delete;
    Sessions &operator=(const Sessions &) = delete;

    // Opens count sessions on /ws/path, each armed (a ping answered, so the server watches the file for it).
    // False when any fails or the deadline passes.
    bool open(const std::string &path, std::size_t count, Clock::time_point deadline);

    // The text a message must contain to count as the answer to the latest write.
    void expectMarker(std::string marker) { marker_ = std::move(marker); }

    // Reads until every session has received `messages` text messages in all, the deadline passes or
    // `abandoned` (when given) is set from another thread.
    bool awaitMessages(std::size_t messages, Clock::time_point deadline,
                       const std::atomic<bool> *abandoned = nullptr);

    std::size_t size() const { return sessions_.size(); }
    const std::vector<Arrival> &arrivals(std::size_t session) const { return sessions_[session].arrivals; }
    std::size_t failed() const; // sessions the server closed or that broke

private:
    enum class State { awaitingHead, awaitingPong, open, ended };
    struct Session {
        int fd = -1;
        State state = State::awaitingHead;
        std::string in;
        std::vector<Arrival> arrivals;
    };

    bool pump(Clock::time_point deadline, const std::function<bool()> &done);
    void onReadable(Session &s);
    void parse(Session &s, Clock::time_point received);
    void markEnded(Session &s);

    int epoll_ = -1;
    std::vector<Session> sessions_;
    std::string marker_;
    // Kept as messages arrive, so that a wait among thousands of sessions doesn't look through all of them
    // after every readiness event: the load generator must cost little beside the server.
    std::size_t opened_ = 0;      // sessions whose pong came
    std::size_t ended_ = 0;       // sessions the server closed or that broke
    std::size_t awaited_ = 0;     // the messages each session must have for the wait under way
    std::size_t haveAwaited_ = 0; // sessions that have them
};
