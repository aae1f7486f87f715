// The tarnwick binary under test, started in a folder of its own and killed (by its pid) at the end.
#pragma once

#include <string>
#include <sys/types.h>

class ServerProcess {
public:
    // Starts binary in folder with its standard error in logPath; ready() once port 8080 accepts.
    ServerProcess(const std::string &binary, const std::string &folder, const std::string &logPath);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool ready() const { return ready_; }
    bool running() const;
    // Resident set size in bytes, from /proc.
    long rssBytes() const;
    // CPU time spent so far, user and system, from /proc (in the kernel's clock ticks, 10 ms here).
    double cpuSeconds() const;
    // Open file descriptors and inotify watches, from /proc.
    struct Held {
        long fds = 0;
        long watches = 0;
        bool operator==(const Held &) const = default;
    };
    Held held() const;

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};
