// Update latency of the live update channel, from the save of a 10 KB note (a write() in place, or a
// temporary file renamed over it: timed from the start of that call) to the message arriving at each
// client, with 1, 100 and 10,000 sessions open on it; that each session gets exactly one message per save;
// the server's resident memory per idle session at 10,000 sessions, and what of it is given back once they
// have closed.
// Usage: live_bench TARNWICK_BINARY [SESSIONS...]   (default: 1 100 10000)
// The sessions are received by one thread per core the process may run on (taskset gives them).
#include "server_process.hpp"
#include "sharded_sessions.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t noteBytes = 10 * 1024;
constexpr int warmUpWrites = 3;
constexpr std::size_t warmUpSessions = 256;

struct Scenario {
    std::size_t sessions;
    int writes;            // measured ones, after the warm-up writes
    bool byRename = false; // saved as editors' "atomic save" does: a temporary file renamed over the note
};

// The note for write number n: the marker in its heading, padded with ordinary Markdown to the same size
// every time, so that each save is one write(2) of the whole file that the kernel reports as one change.
std::string note(const std::string &marker) {
    std::string text = "# Live note " + marker + "\n\nSome *emphasis*, `code` and a [link](other.md).\n\n";
    const std::string paragraph =
        "- a list item with **strong** words and a little more text to fill the line\n";
    while (text.size() + paragraph.size() < noteBytes)
        text += paragraph;
    text.append(noteBytes - text.size(), '\n');
    return text;
}

std::string markerFor(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "write-%06d", n);
    return buf;
}

// Fewer writes where each one reaches many sessions, so that every run stays bounded.
Scenario writesFor(std::size_t sessions) {
    if (sessions <= 1)
        return {sessions, 300};
    if (sessions <= 1000)
        return {sessions, 100};
    return {sessions, 10};
}

// The moment the write began; none when it failed. A synced file is on disk when this returns.
std::optional<Clock::time_point> writeNote(const std::string &path, const std::string &text, int flags = 0,
                                           bool synced = false) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return std::nullopt;
    const Clock::time_point started = Clock::now();
    const bool ok = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                    (!synced || ::fsync(fd) == 0);
    ::close(fd);
    return ok ? std::optional(started) : std::nullopt;
}

// The moment the call that shows the save to the server began: the write in place, or the rename. The kernel
// reports the change from inside that call and the server answers while it goes on; a rename over the note
// returns only once the replaced file is freed (milliseconds on ext4), often after the message has arrived,
// so timed from its end a rename hid most of the server's work. The temporary file is synced first, as
// careful editors do, or the rename would first allocate its blocks and start writing it out (ext4 does for
// a file renamed over another) before it reports anything.
std::optional<Clock::time_point> saveNote(const std::string &path, const std::string &text, bool byRename) {
    if (!byRename)
        return writeNote(path, text);
    const std::string temporary = path + ".tmp";
    if (!writeNote(temporary, text, O_CREAT | O_TRUNC, true))
        return std::nullopt;
    const Clock::time_point started = Clock::now();
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return std::nullopt;
    return started;
}

double percentile(std::vector<double> &sorted, double p) {
    if (sorted.empty())
        return 0;
    std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// This process's CPU time so far, user and system.
double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void raiseFileLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Writes the note and waits until every session has its message; the latency of each arrival is appended.
bool measureWrite(ShardedSessions &s, const std::string &notePath, int n, std::vector<double> &latencies,
                  std::size_t &wrongPayloads, bool byRename = false) {
    std::string marker = markerFor(n);
    std::string text = note(marker);
    s.expectMarker(marker);
    std::optional<Clock::time_point> saved;
    const bool received = s.awaitMessages(static_cast<std::size_t>(n), Clock::now() + 30s, [&] {
        saved = saveNote(notePath, text, byRename);
        return saved.has_value();
    });
    if (!received)
        return false;
    const Clock::time_point written = *saved;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const Arrival &a = s.arrivals(i)[static_cast<std::size_t>(n) - 1];
        latencies.push_back(std::chrono::duration<double, std::milli>(a.at - written).count());
        wrongPayloads += a.holdsMarker ? 0 : 1;
    }
    return true;
}

bool run(const std::string &binary, const Scenario &sc, const std::vector<int> &loadCores) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarnwick-live-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string notePath = (folder / "notes.md").string();
    {
        std::FILE *f = std::fopen(notePath.c_str(), "w");
        std::fputs(note(markerFor(0)).c_str(), f);
        std::fclose(f);
    }
    bool ok = true;
    {
        ServerProcess server(binary, folder.string(), (folder / "server.log").string());
        if (!server.ready()) {
            std::fprintf(stderr, "live_bench: the server did not start (is port 8080 free?)\n");
            std::filesystem::remove_all(folder);
            return false;
        }
        // The first sessions and updates start the worker pool, the watcher and every connection thread's
        // reactor; memory and descriptors are counted after them.
        {
            ShardedSessions warm(loadCores);
            ok = warm.open("notes.md", warmUpSessions, Clock::now() + 10s);
            std::vector<double> ignored;
            std::size_t wrong = 0;
            for (int n = 1; ok && n <= warmUpWrites; ++n)
                ok = measureWrite(warm, notePath, n, ignored, wrong);
        }
        std::this_thread::sleep_for(300ms);
        long rssBefore = server.rssBytes();
        ServerProcess::Held heldBefore = server.held();

        auto sessions = std::make_unique<ShardedSessions>(loadCores);
        ShardedSessions &s = *sessions;
        Clock::time_point opening = Clock::now();
        ok = ok && s.open("notes.md", sc.sessions, opening + 120s);
        double openSeconds = std::chrono::duration<double>(Clock::now() - opening).count();
        std::this_thread::sleep_for(300ms);
        long rssOpen = server.rssBytes();

        std::vector<double> latencies;
        std::size_t wrongPayloads = 0;
        int done = 0;
        const double serverCpu = server.cpuSeconds(), loadCpu = ownCpuSeconds();
        for (int n = 1; ok && n <= sc.writes; ++n, ++done)
            ok = measureWrite(s, notePath, n, latencies, wrongPayloads, sc.byRename);
        const double perWrite = 1e3 / std::max(done, 1);
        const double serverMs = (server.cpuSeconds() - serverCpu) * perWrite,
                     loadMs = (ownCpuSeconds() - loadCpu) * perWrite;
        // Anything more than one message per write would arrive now.
        s.awaitMessages(static_cast<std::size_t>(done) + 1, Clock::now() + 500ms);
        std::size_t exact = 0;
        for (std::size_t i = 0; i < s.size(); ++i)
            exact += s.arrivals(i).size() == static_cast<std::size_t>(done) ? 1 : 0;

        std::sort(latencies.begin(), latencies.end());
        std::printf("%6zu sessions: %3d %s  p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  "
                    "exactly one message per write: %zu/%zu sessions%s%s\n",
                    sc.sessions, done, sc.byRename ? "renames" : "writes ", percentile(latencies, 0.50),
                    percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back(), exact, s.size(),
                    wrongPayloads ? "  (payloads without their write's marker!)" : "",
                    ok ? "" : "  INCOMPLETE");
        std::printf("%6zu sessions: CPU per write: server %.2f ms (%.1f us per session), load %.2f ms\n",
                    sc.sessions, serverMs, 1e3 * serverMs / static_cast<double>(sc.sessions), loadMs);
        if (sc.sessions >= 1000)
            std::printf(
                "%6zu sessions: opened in %.2f s; server RSS %.1f MB -> %.1f MB, %.2f KiB per idle session\n",
                sc.sessions, openSeconds, rssBefore / 1e6, rssOpen / 1e6,
                static_cast<double>(rssOpen - rssBefore) / 1024.0 / static_cast<double>(sc.sessions));
        bool allExact = exact == s.size();
        sessions.reset();
        ServerProcess::Held heldAfter = server.held();
        for (int i = 0; i < 1000 && !(heldAfter == heldBefore); ++i) {
            std::this_thread::sleep_for(10ms);
            heldAfter = server.held();
        }
        std::printf("%6zu sessions: closed; server fds %ld -> %ld, inotify watches %ld -> %ld\n", sc.sessions,
                    heldBefore.fds, heldAfter.fds, heldBefore.watches, heldAfter.watches);
        if (sc.sessions >= 1000) {
            std::this_thread::sleep_for(2s); // "after a short while"
            std::printf(
                "%6zu sessions: closed; server RSS %.1f MB before they opened, %.1f MB 2 s after they "
                "closed (%+.1f%%)\n",
                sc.sessions, rssBefore / 1e6, server.rssBytes() / 1e6,
                100.0 * static_cast<double>(server.rssBytes() - rssBefore) / static_cast<double>(rssBefore));
        }
        ok = ok && allExact && wrongPayloads == 0 && heldAfter == heldBefore && server.running();
    }
    std::filesystem::remove_all(folder);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: live_bench TARNWICK_BINARY [SESSIONS...]\n");
        return 2;
    }
    raiseFileLimit();
    std::vector<std::size_t> counts = {1, 100, 10000};
    if (argc > 2)
        counts.assign(argc - 2, 0);
    for (int i = 2; i < argc; ++i)
        counts[static_cast<std::size_t>(i - 2)] = std::strtoul(argv[i], nullptr, 10);
    // Taken before any thread is pinned to one of them.
    const std::vector<int> loadCores = allowedCores();
    bool ok = true;
    for (std::size_t sessions : counts) {
        ok = run(argv[1], writesFor(sessions), loadCores) && ok;
        // The same page saved by rename beside the in-place save.
        if (sessions <= 100) {
            Scenario renamed = writesFor(sessions);
            renamed.byRename = true;
            ok = run(argv[1], renamed, loadCores) && ok;
        }
    }
    return ok ? 0 : 1;
}
