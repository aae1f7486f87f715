#include "console/console.hpp"

#include "console/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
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
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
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

// Lines a holding thread has logged and not yet written.
struct Held {
    bool holding = false;
    std::string lines;
};

thread_local Held held;

// A batch this long is written without waiting for the thread's flush.
constexpr std::size_t heldBytesLimit = 64 * 1024;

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
    if (!held.holding) {
        std::string line;
        appendLogLine(line, values);
        writeAll(STDERR_FILENO, line);
        return;
    }
    appendLogLine(held.lines, values);
    if (held.lines.size() >= heldBytesLimit)
        writeHeld();
}

void holdLines() {
    held.holding = true;
}

bool linesHeld() {
    return !held.lines.empty();
}

void writeHeld() {
    if (held.lines.empty())
        return;
    writeAll(STDERR_FILENO, held.lines);
    held.lines.clear();
}

void fatal(std::initializer_list<std::string_view> values) {
    writeHeld();
    held.holding = false;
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
