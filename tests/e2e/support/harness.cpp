/*
 * Runs the real server as a child process and talks to it over loopback TCP. A Folder holds the
 * notes; a Server forks, executes the binary with that folder as its working directory and polls
 * port 8080 until it accepts, and its destructor ends the process and searches its output for
 * sanitizer reports. Requests go through a Connection, which keeps bytes received but not yet used
 * in pending_, so that several answers can be read from one connection in turn. The port is fixed,
 * so a Server refuses to start while something else answers there, unless its options allow it.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the XXXXXX in place and makes the folder with mode 0700; the chmod opens it so
// that a server running as another user can enter.
std::string makeTempDir(const char *prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

// Reads to the end of the stream instead of asking for the size, which files under /proc report as
// 0. A file that can't be opened gives an empty string.
std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool lowerEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // The casts matter: tolower is undefined for a negative char, which is what bytes above 127
    // are where char is signed.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool portAccepts(unsigned short port) {
    Connection c(port);
    return c.connected();
}

// The binary, copied once per test program into a world-readable folder so that an unprivileged server can
// run it; the folder goes when the program ends.
class PublicBinaries {
public:
    // Runs when the program ends; the error code keeps a failed removal from throwing out of a
    // destructor.
    ~PublicBinaries() {
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    // The folder is made on first use only. A copy is found again by its file name alone, so
    // binaries passed in need different names.
    std::string copyOf(const std::string &binary) {
        if (dir_.empty())
            dir_ = makeTempDir("tarnwick-bin-");
        std::string copy = dir_ + "/" + fs::path(binary).filename().string();
        if (!fs::exists(copy)) {
            fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
            ::chmod(copy.c_str(), 0755);
        }
        return copy;
    }

private:
    std::string dir_;
};

// Chosen before the fork: a copy made in the child would be a new folder per server, never removed.
std::string serverBinary(const ServerOptions &options) {
    // A static local: made on the first call and destroyed when the test program exits. The forked
    // child ends through execve or _exit, which run no destructors, so it can't remove the folder.
    static PublicBinaries publicBinaries;
    std::string binary = options.shortLimits ? TARNWICK_SHORT_LIMITS_BINARY : TARNWICK_BINARY;
    // Without root there is no change of user, and the server runs the original binary as the
    // test's own user.
    if (options.unprivileged && ::geteuid() == 0)
        return publicBinaries.copyOf(binary);
    return binary;
}

// The calling thread (and what it executes) on the first `count` of the cores it may run on.
bool pinToFirstCores(unsigned count) {
    cpu_set_t allowed, chosen;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
        CPU_COUNT(&allowed) < static_cast<int>(count))
        return false;
    // Takes cores in ascending order: with 2, 3 and 5 allowed and a count of 2, it chooses 2 and
    // 3. The choice survives execve.
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(count); ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return ::sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

// Runs in the child and doesn't return: 126 means that a step of the preparation failed, 127 that
// the binary couldn't be executed. _exit is used so that the copies of the test program's buffers
// and static objects are neither flushed nor destroyed here. The descriptors made by dup2 don't
// inherit close-on-exec, so output still works after execve.
[[noreturn]] void execServer(std::string binary, const std::string &folder, const ServerOptions &options,
                             int outFd, int errFd) {
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::setsid();
    if (options.fileLimit) {
        // Soft and hard limit are the same, so the server gains nothing by raising its soft limit
        // to the hard one.
        rlimit limit{*options.fileLimit, *options.fileLimit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(126);
    }
    if (options.cores && !pinToFirstCores(*options.cores))
        ::_exit(126);
    if (::chdir(folder.c_str()) != 0)
        ::_exit(126);
    if (options.unprivileged && ::geteuid() == 0) {
        passwd *nobody = ::getpwnam("nobody");
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(126);
    }
    // The server sees only the variables in the options; nothing is inherited from the test's
    // environment. The pointers refer to strings in options, which last until execve replaces the
    // process.
    std::vector<char *> env;
    for (const std::string &e : options.env)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    char *argv[] = {binary.data(), nullptr};
    ::execve(binary.c_str(), argv, env.data());
    ::_exit(127);
}

} // namespace

Folder::Folder() : path_(makeTempDir("tarnwick-notes-")) {}

// Gives back the permissions a test took away, so that everything can be removed.
static void restorePermissions(const fs::path &dir) {
    ::chmod(dir.c_str(), 0755);
    std::error_code ec;
    // The chmod above has to come first, since a folder without read permission can't be listed.
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        // chmod follows links, so a link is skipped or the mode of its target would change,
        // perhaps outside the folder.
        if (entry.is_symlink(ec))
            continue;
        if (entry.is_directory(ec))
            restorePermissions(entry.path());
        else
            ::chmod(entry.path().c_str(), 0644);
    }
}

Folder::~Folder() {
    restorePermissions(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Makes missing parent folders and replaces an existing file. The mode is set explicitly, so a
// strict umask can't keep an unprivileged server from reading the file.
void Folder::write(std::string_view relative, std::string_view content) const {
    fs::path p = at(relative);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    ::chmod(p.c_str(), 0644);
}

void Folder::makeDir(std::string_view relative) const {
    fs::create_directories(at(relative));
    ::chmod(at(relative).c_str(), 0755);
}

// The target is stored as given, so a relative one is resolved from the folder that holds the
// link.
void Folder::symlink(std::string_view target, std::string_view relative) const {
    fs::create_symlink(std::string(target), at(relative));
}

// Makes a second node with the same device number as devicePath, which must be a character device.
// False when the device is missing or mknod isn't permitted, so that a test can skip.
bool Folder::device(std::string_view devicePath, std::string_view relative) const {
    struct stat status {};
    return ::stat(std::string(devicePath).c_str(), &status) == 0 &&
           ::mknod(at(relative).c_str(), S_IFCHR | 0666, status.st_rdev) == 0;
}

void Folder::chmod(std::string_view relative, mode_t mode) const {
    ::chmod(at(relative).c_str(), mode);
}

Server::Server(const Folder &folder, ServerOptions options) : outputDir_(makeTempDir("tarnwick-output-")) {
    // Checked before the start: if another process held the port, the polling below would reach
    // that one and take it for this server.
    if (!options.portMayBeTaken && portAccepts(8080)) {
        ADD_FAILURE() << "something else holds port 8080; end-to-end tests need it to themselves";
        return;
    }
    int outFd = -1;
    if (options.stdoutTerminal) {
        // The server gets the terminal side and the test keeps the master. O_NOCTTY keeps the
        // terminal from becoming the test's controlling one, and the master doesn't block, so
        // out() can read until nothing is left.
        ptyMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(ptyMaster_);
        ::unlockpt(ptyMaster_);
        outFd = ::open(::ptsname(ptyMaster_), O_RDWR | O_NOCTTY);
        ::fcntl(ptyMaster_, F_SETFL, O_NONBLOCK);
    } else {
        outFd = ::open((outputDir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    int errFd = ::open((outputDir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string binary = serverBinary(options);
    pid_ = ::fork();
    if (pid_ == 0)
        execServer(std::move(binary), folder.path(), options, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    // Ends early when the server exits, so a failed start doesn't cost the full 20 seconds.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && running()) {
        // With portMayBeTaken the port isn't probed, since another process may be the one
        // answering; the loop then lasts until the server exits or the time runs out, and ready_
        // isn't set here.
        if (!options.portMayBeTaken && portAccepts(8080)) {
            ready_ = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
}

Server::~Server() {
    // SIGTERM first: a sanitizer build then runs its leak check on the way out (a release build just ends).
    if (pid_ > 0 && running()) {
        ::kill(pid_, SIGTERM);
        if (!waitExit(20s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Read after the process has ended, because a leak report is written only on the way out, and
    // before the terminal is closed, because out() reads from it.
    std::string all = log() + out();
    for (const char *report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:", "ERROR: ThreadSanitizer"})
        if (all.find(report) != std::string::npos)
            ADD_FAILURE() << "the server's output holds a sanitizer report:\n" << all;
    if (ptyMaster_ >= 0)
        ::close(ptyMaster_);
    std::error_code ec;
    fs::remove_all(outputDir_, ec);
}

// Asking also collects the exit status. That works once per child, so the result is kept in
// status_ and later calls don't wait for the pid again.
bool Server::running() {
    if (status_ || pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Uses the shell's convention for signals: a server killed by SIGKILL, signal 9, gives
        // 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

// running() fills status_ as it polls, so the result is empty when the process is still going at
// the deadline.
std::optional<int> Server::waitExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return status_;
}

namespace {

// Whether some thread of the process runs or is in an uninterruptible call. None does once the server has
// nothing left to do: its threads then wait, and a thread writes the log lines it holds before it waits.
bool busy(pid_t pid) {
    // When the process has gone, the listing fails and the loop has nothing to visit: not busy.
    std::error_code ec;
    for (const fs::directory_entry &task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string stat = readWhole(task.path() / "stat");
        // A line looks like "12 (name) S 1 ...", with the state two characters after the closing
        // parenthesis. The search goes backwards since the name can hold parentheses and the
        // fields after it don't.
        std::size_t end = stat.rfind(')'); // the name before it may hold anything
        if (end != std::string::npos && end + 2 < stat.size() &&
            (stat[end + 2] == 'R' || stat[end + 2] == 'D'))
            return true;
    }
    return false;
}

// The log lines of a request answered may follow its answer by a moment: waits (bounded) for the server's
// threads to rest.
void waitUntilQuiet(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + 500ms;
    while (pid > 0 && busy(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100us);
}

} // namespace

// Waits for the threads first, so a test that has just read an answer also finds that request's
// lines.
std::string Server::log() const {
    waitUntilQuiet(pid_);
    return readWhole(outputDir_ + "/stderr");
}

std::string Server::out() const {
    if (ptyMaster_ < 0)
        return readWhole(outputDir_ + "/stdout");
    char buf[4096];
    ssize_t n;
    // What is read from a terminal is gone from it, so it is added to ptyText_ and each call
    // returns everything so far. The loop ends when nothing is waiting or the other side has
    // closed.
    while ((n = ::read(ptyMaster_, buf, sizeof buf)) > 0)
        ptyText_.append(buf, static_cast<size_t>(n));
    return ptyText_;
}

// Searches the whole log each time, so text written before the call counts as well. It looks
// before checking the time, so even a timeout of zero gets one look.
bool Server::waitForLog(std::string_view needle, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (log().find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool Server::waitForOut(std::string_view needle, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out().find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> logLines(std::string_view log) {
    std::vector<std::string> lines;
    while (!log.empty()) {
        size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
        // "YYYY/MM/DD HH:MM:SS "
        static constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
        // A line needs the full 20 characters of the stamp, which also keeps line[i] in range
        // below. "2001/02/03 04:05:06 README" becomes "README", while a line without a stamp is
        // marked with "!!" so that it can't pass for a log line.
        bool dated = line.size() >= shape.size();
        for (size_t i = 0; dated && i < shape.size(); ++i)
            dated = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == shape[i];
        lines.push_back(dated ? std::string(line.substr(shape.size())) : "!!" + std::string(line));
    }
    return lines;
}

std::vector<std::string> requestLines(const Server &server) {
    std::vector<std::string> lines = logLines(server.log());
    const std::vector<std::string> start = {"tarnwick web server running", "port: 8080"};
    // ASSERT_GE can't be used in a function that returns a value, hence the check and the return
    // that follow.
    EXPECT_GE(lines.size(), 2u) << server.log();
    if (lines.size() < 2)
        return lines;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), start);
    return std::vector<std::string>(lines.begin() + 2, lines.end());
}

// On Linux a size set here also stops the kernel from growing the buffer by itself, so the window
// stays small.
void setReceiveBuffer(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// The text is given without its newline, which is added here.
void expectPlainError(const Response &r, int status, const std::string &text) {
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, text + "\n");
}

// Ignores case and returns the first match in the order received; count shows whether a header was
// repeated.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto &[n, v] : headers)
        if (lowerEqual(n, name))
            return v;
    return std::nullopt;
}

std::size_t Response::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto &h : headers)
        n += lowerEqual(h.first, name) ? 1 : 0;
    return n;
}

Connection::Connection(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After a failed connect fd_ is -1, and send and fill then return false at once.
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        close();
}

Connection::~Connection() {
    close();
}

// Can be called twice: fd_ is reset, so a descriptor number that has since been reused isn't
// closed by mistake.
void Connection::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool Connection::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error; otherwise SIGPIPE would end the test program.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
}

// Waits for one piece of data and adds it to pending_. A timeout, a close by the server and an
// error all give false. The deadline is a point in time, so repeated calls share one allowance.
bool Connection::fill(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
}

// Returns early with complete not set when the header or the promised body doesn't arrive in time.
// Bytes past the end of this answer stay in pending_ for the next call.
Response Connection::read(bool head, std::chrono::milliseconds timeout) {
    Response r;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(deadline))
            return r;
    std::istringstream lines(pending_.substr(0, end));
    pending_.erase(0, end + 4);
    std::string line;
    std::getline(lines, line);
    // In "HTTP/1.1 200 OK" the code takes positions 9 to 11 and the reason starts at 13. The line
    // still ends in a carriage return, so of its 16 characters 16 - 14 = 2 belong to the reason.
    if (line.size() < 12)
        return r;
    r.status = std::atoi(line.substr(9, 3).c_str());
    r.reason = line.size() > 13 ? line.substr(13, line.size() - 14) : "";
    while (std::getline(lines, line)) {
        // The last header line was cut off before its line end, so it has no carriage return to
        // remove.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    // These answers end with their header, even when Content-Length names a size, as it may for
    // HEAD.
    bool bodiless = head || r.status == 304 || r.status == 204 || r.status / 100 == 1;
    if (auto length = r.header("Content-Length"); length && !bodiless) {
        size_t want = std::stoul(*length);
        while (pending_.size() < want)
            if (!fill(deadline))
                return r;
        r.body = pending_.substr(0, want);
        pending_.erase(0, want);
    } else if (!bodiless && !r.header("Transfer-Encoding")) {
        // With no length given, the body runs until the server closes the connection.
        while (fill(deadline)) {
        }
        r.body = std::move(pending_);
        pending_.clear();
    }
    r.complete = true;
    return r;
}

// Throws away what it receives, so no answer can be read from the connection afterwards. A reset
// counts as closed too, and the short polls let the deadline be checked while nothing arrives.
bool Connection::closedByPeer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
    }
    return false;
}

Response request(std::string_view raw, bool head) {
    Connection c;
    if (!c.send(raw))
        return {};
    return c.read(head);
}

// The target goes out as written, so the caller does any percent-encoding. Extra headers come
// without line ends, and each call uses a new connection that the server is asked to close.
Response get(std::string_view target, const std::vector<std::string> &headers) {
    std::string raw = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
    for (const std::string &h : headers)
        raw += h + "\r\n";
    raw += "Connection: close\r\n\r\n";
    return request(raw);
}

// Adds whole paragraphs, so the note can be longer than asked by part of one.
std::string bigNote(size_t bytes) {
    std::string note = "# Big\n\n";
    while (note.size() < bytes)
        note += "a paragraph of the big note, long enough that its page needs many writes\n\n";
    return note;
}

} // namespace e2e
