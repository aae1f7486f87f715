/*
 * Forks and executes the server, waits until its port accepts a connection, and afterwards
 * measures it from outside through /proc. The constructor reports failure only by leaving ready_
 * false, so callers check ready() before they rely on the figures. The child belongs to this
 * object, which kills and reaps it on destruction.
 */
#include "server_process.hpp"
#include "sessions.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool portAccepts() {
    int fd = connectTo8080();
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

} // namespace

ServerProcess::ServerProcess(const std::string &binary, const std::string &folder,
                             const std::string &logPath) {
    // pid_ stays -1 here, so running() is false and the destructor has nothing to kill.
    if (portAccepts())
        return; // something else holds the port: never measure it
    pid_ = ::fork();
    if (pid_ == 0) {
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(log, STDERR_FILENO);
        ::dup2(null, STDOUT_FILENO);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, whose pending
        // output would otherwise be printed twice.
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        char *argv[] = {const_cast<char *>(binary.c_str()), nullptr};
        char term[] = "TERM=dumb";
        char *env[] = {term, nullptr};
        ::execve(binary.c_str(), argv, env);
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // running() ends the wait early if the server exits, or if fork failed and pid_ is -1.
    while (std::chrono::steady_clock::now() < deadline && running()) {
        if (portAccepts()) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ServerProcess::running() const {
    // 0 means the child hasn't changed state. Once it has exited, this call reaps it, and later
    // calls get -1, which also reads as not running.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

long ServerProcess::rssBytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    // The line gives kB after some blanks; stol skips the blanks and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6)) * 1024;
    return -1;
}

double ServerProcess::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or ')', so
    // counting starts after the last one, at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Skips fields 3 to 13, leaving user and system time, fields 14 and 15, to be read next.
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

ServerProcess::Held ServerProcess::held() const {
    Held h;
    std::string proc = "/proc/" + std::to_string(pid_);
    std::error_code ec;
    // With ec given, a directory that can't be opened yields no entries, so both counts stay 0
    // instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(proc + "/fdinfo", ec)) {
        ++h.fds;
        std::ifstream info(entry.path());
        // An inotify descriptor lists one such line per watch.
        for (std::string line; std::getline(info, line);)
            h.watches += line.starts_with("inotify wd:") ? 1 : 0;
    }
    return h;
}
