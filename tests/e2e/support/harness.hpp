// The end-to-end harness: a temporary folder of notes, the real tarnwick binary started in it, and a plain
// HTTP/1.1 client over 127.0.0.1:8080.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// A world-readable temporary folder, removed with everything in it at the end.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    const std::string &path() const { return path_; }
    std::string at(std::string_view relative) const { return path_ + "/" + std::string(relative); }

    // Writes a file (mode 0644), creating the folders above it.
    void write(std::string_view relative, std::string_view content) const;
    void makeDir(std::string_view relative) const;
    void symlink(std::string_view target, std::string_view relative) const;
    // A node for the device of the file at devicePath (a character device), inside the folder: a link to it
    // would lead out. Needs root; false when it can't be made.
    bool device(std::string_view devicePath, std::string_view relative) const;
    void chmod(std::string_view relative, mode_t mode) const;

private:
    std::string path_;
};

struct ServerOptions {
    std::vector<std::string> env = {"TERM=dumb"}; // the whole environment of the server
    bool unprivileged = false;   // run as "nobody" when the tests run as root, so permissions apply
    bool stdoutTerminal = false; // standard output on a pseudo-terminal instead of a file
    // Start even though something accepts on port 8080 (a test that holds it on purpose): the constructor
    // then waits (bounded) for the process to end, and ready() stays false.
    bool portMayBeTaken = false;
    std::optional<rlim_t> fileLimit; // the server's limit of open files, soft and hard
    // The test build whose time limits (a stalled peer, an unfinished header block) are 1.5 s, not a minute.
    bool shortLimits = false;
    // Run on the first this many of the cores the tests may use (the server serves connections on one
    // thread per core it may use): one makes the order in which connections are served their accept order.
    std::optional<unsigned> cores;
};

inline constexpr std::chrono::milliseconds shortLimit{1500};

// The default options, with the server run as "nobody" (when root) so that file permissions apply to it.
inline ServerOptions unprivilegedOptions() {
    ServerOptions options;
    options.unprivileged = true;
    return options;
}

// The real binary, started in a folder; ended at the end (SIGTERM by its pid, SIGKILL when that doesn't end
// it). Fails the test if its output holds a sanitizer report, leak reports included.
class Server {
public:
    explicit Server(const Folder &folder, ServerOptions options = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; } // the port accepted connections before the process ended

    // The exit status once the process has ended within the time-out, else nullopt.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 10s);
    bool running();

    std::string log() const; // standard error so far
    std::string out() const; // standard output so far
    // Waits (bounded) until the log holds needle; true when it does.
    bool waitForLog(std::string_view needle, std::chrono::milliseconds timeout = 10s) const;
    bool waitForOut(std::string_view needle, std::chrono::milliseconds timeout = 10s) const;

private:
    std::string outputDir_;
    int ptyMaster_ = -1;
    mutable std::string ptyText_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::optional<int> status_;
};

// The log's lines with their "YYYY/MM/DD HH:MM:SS " prefix checked and removed; a line without a valid
// prefix is kept whole, prefixed with "!!", so a comparison shows it.
std::vector<std::string> logLines(std::string_view log);

// The log's lines after the two start-up lines, which it checks are there.
std::vector<std::string> requestLines(const Server &server);

struct Response {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers; // in the order received, names as sent
    std::string body;
    bool complete = false; // a whole response arrived

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

// A client connection to 127.0.0.1:8080 (or another port), for several requests in a row.
class Connection {
public:
    explicit Connection(unsigned short port = 8080);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(std::string_view bytes);
    // Reads one response; `head` when it answers a HEAD request (no body follows).
    Response read(bool head = false, std::chrono::milliseconds timeout = 10s);
    // True when the server closes the connection within the time-out (all pending bytes are discarded).
    bool closedByPeer(std::chrono::milliseconds timeout = 5s);
    void close();

private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string pending_;
};

// A note of at least `bytes` bytes: a heading and paragraphs, so that its page or update takes many writes.
std::string bigNote(size_t bytes);

// Shrinks the receive buffer of the socket fd to about `bytes`: a peer that takes an answer little by little.
// Only a system call, so that a forked child may use it.
void setReceiveBuffer(int fd, int bytes);

// Checks an answer in the plain-text error form: status, content type, nosniff, the text and a newline.
void expectPlainError(const Response &r, int status, const std::string &text);

// One request on a fresh connection: the raw bytes as written, and the response.
Response request(std::string_view raw, bool head = false);
// "GET target HTTP/1.1" with Host: 127.0.0.1:8080, the extra header lines ("Name: value") and Connection:
// close.
Response get(std::string_view target, const std::vector<std::string> &headers = {});

} // namespace e2e
