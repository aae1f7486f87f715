// fork, a pipe for the one result, poll with a deadline, and SIGKILL to our own child when it passes.
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

[[noreturn]] void runChild(const std::function<Sample()> &measurement, int resultFd) {
    Sample sample = measurement();
    // The raw bytes can cross the pipe because parent and child are the same program and share the
    // layout of Sample.
    bool sent = ::write(resultFd, &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample);
    // No destructors or atexit handlers: the parent owns everything that was set up before the fork.
    ::_exit(sent ? 0 : 1);
}

bool awaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is worked out again on each round, so a signal that interrupts poll
        // doesn't lengthen the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wanted{fd, POLLIN, 0};
        int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
        // A hang-up also makes poll return, so a child that dies is noticed at once and not at the
        // deadline.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

std::string describeEnd(int status) {
    if (WIFSIGNALED(status))
        return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "ended with status " + std::to_string(WEXITSTATUS(status)) + " before reporting";
}

} // namespace

Outcome runBounded(const std::function<Sample()> &measurement, std::chrono::seconds limit) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {std::nullopt, "pipe failed"};
    pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {std::nullopt, "fork failed"};
    }
    if (child == 0) {
        ::close(fds[0]);
        runChild(measurement, fds[1]);
    }
    ::close(fds[1]);
    Outcome outcome;
    auto deadline = std::chrono::steady_clock::now() + limit;
    Sample sample;
    // The parent has closed its copy of the write end, so a child that ends without writing gives
    // end of file: read returns 0 and no sample is taken.
    if (awaitReadable(fds[0], deadline) && ::read(fds[0], &sample, sizeof sample) == sizeof sample)
        outcome.sample = sample;
    ::close(fds[0]);
    // The failure text is set before the wait below; otherwise the child killed here would be
    // described as crashed with signal 9.
    if (!outcome.sample && std::chrono::steady_clock::now() >= deadline) {
        ::kill(child, SIGKILL);
        outcome.failure = "timed out after " + std::to_string(limit.count()) + " s";
    }
    int status = 0;
    // The child is reaped whether or not it reported, so none is left as a zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!outcome.sample && outcome.failure.empty())
        outcome.failure = describeEnd(status);
    return outcome;
}

} // namespace bench
