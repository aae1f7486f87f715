#include "console/console.hpp"

#include "console/hex.hpp"
#include "console/utf8.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace console {
namespace {

bool useColour = false;

// What may move the cursor, end a line, run a terminal command or reorder what is shown: C0 and C1
// controls, DEL, and the bidirectional embeddings, overrides and isolates.
bool controls(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

void appendHex(std::string &out, std::string_view bytes) {
    for (char c : bytes) {
        out += "\\x";
        appendHexByte(out, static_cast<unsigned char>(c));
    }
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a closed console must not stop the server
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Formatted once per second and thread: each thread keeps its own copy, so no line waits on another's.
const std::string &timestamp() {
    thread_local std::time_t second = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != second) {
        std::tm local{};
        localtime_r(&now, &local);
        char buf[32];
        text.assign(buf, std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local));
        second = now;
    }
    return text;
}

void appendLogLine(std::string &out, std::initializer_list<std::string_view> values) {
    out += timestamp();
    bool first = true;
    for (std::string_view v : values) {
        if (!first)
            out += ' ';
        appendEscaped(out, v);
        first = false;
    }
    out += '\n';
}

// The lines logged and not yet written, of every thread: one sequence, so that lines are written in the order
// they were logged whichever thread writes them, and a line logged after another was seen (a request sent
// once the answer to the one before came) never shows before it.
struct Pending {
    std::mutex mutex;
    std::string lines;
    std::atomic<std::size_t> bytes{0}; // the length of `lines`, read without the lock
};

Pending pending;
// Held while a batch is written, so that batches go out in the order they were taken.
std::mutex writing;
thread_local bool holding = false;

// Pending lines this long are written without waiting for a flush.
constexpr std::size_t pendingBytesLimit = 64 * 1024;

} // namespace

void appendEscaped(std::string &out, std::string_view text) {
    while (!text.empty()) {
        const Utf8Sequence sequence = decodeUtf8(text);
        std::string_view bytes = text.substr(0, sequence.length == 0 ? 1 : sequence.length);
        if (sequence.length == 0 || controls(sequence.c))
            appendHex(out, bytes);
        else
            out += bytes;
        text.remove_prefix(bytes.size());
    }
}

void log(std::initializer_list<std::string_view> values) {
    thread_local std::string line;
    line.clear();
    appendLogLine(line, values);
    std::size_t bytes;
    {
        std::lock_guard lock(pending.mutex);
        pending.lines += line;
        bytes = pending.lines.size();
        pending.bytes.store(bytes, std::memory_order_relaxed);
    }
    if (!holding || bytes >= pendingBytesLimit)
        writeHeld();
}

void holdLines() {
    holding = true;
}

bool linesHeld() {
    return pending.bytes.load(std::memory_order_relaxed) > 0;
}

void writeHeld() {
    if (!linesHeld())
        return;
    thread_local std::string batch;
    std::lock_guard order(writing);
    {
        std::lock_guard lock(pending.mutex);
        batch.swap(pending.lines);
        pending.bytes.store(0, std::memory_order_relaxed);
    }
    writeAll(STDERR_FILENO, batch);
    batch.clear();
}

void fatal(std::initializer_list<std::string_view> values) {
    holding = false;
    log(values);
    // Other threads may still run; _exit keeps them from racing static destructors.
    ::_exit(1);
}

void decideColour() {
    const char *term = std::getenv("TERM");
    bool dumb = term != nullptr && std::string_view(term) == "dumb";
    termios attributes{};
    useColour = !dumb && ::tcgetattr(STDOUT_FILENO, &attributes) == 0;
}

void red(std::string_view text) {
    writeHeld(); // the log lines before it were shown before it
    std::string line;
    appendEscaped(line, text);
    line += '\n'; // escaped, the text can't end in one
    if (!useColour) {
        writeAll(STDOUT_FILENO, line);
        return;
    }
    writeAll(STDOUT_FILENO, "\x1b[31m");
    writeAll(STDOUT_FILENO, line);
    writeAll(STDOUT_FILENO, "\x1b[0m");
}

} // namespace console
