// bench/http's load for large answers: wrk reads a body in small pieces and needs several cores for what one
// server core sends, so this one drops bodies in the kernel unread. C keep-alive connections to 127.0.0.1
// ask for one path again and again, spread over one thread per core the process may run on (taskset gives
// them); after a warm-up it counts D seconds of answers. Prints what bench/http/run reads from wrk:
//   "Requests/sec: R" and the 99th percentile of latency ("99% L ms"). Any error fails the run.
// Usage: http_load PORT PATH CONNECTIONS SECONDS [WARM_UP_SECONDS]   (warm-up 1 s by default)
#include "load_worker.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <thread>

namespace {

constexpr long maxConnections = 10000;
constexpr long maxSeconds = 300;

std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &set))
                cores.push_back(core);
    return cores;
}

void pinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

bool parseCount(std::string_view text, long low, long high, long &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= low && value <= high;
}

int usage() {
    std::fprintf(stderr, "usage: http_load PORT PATH CONNECTIONS(1-%ld) SECONDS(1-%ld) [WARM_UP_SECONDS]\n",
                 maxConnections, maxSeconds);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    long port = 0, connections = 0, seconds = 0, warmUp = 1;
    if (argc < 5 || argc > 6 || !parseCount(argv[1], 1, 65535, port) || argv[2][0] != '/' ||
        !parseCount(argv[3], 1, maxConnections, connections) ||
        !parseCount(argv[4], 1, maxSeconds, seconds) ||
        (argc == 6 && !parseCount(argv[5], 0, maxSeconds, warmUp)))
        return usage();
    std::vector<int> cores = allowedCores();
    if (cores.empty())
        cores.push_back(-1); // affinity unknown: one thread, wherever it runs
    cores.resize(std::min<std::size_t>(cores.size(), static_cast<std::size_t>(connections)));

    LoadPlan plan;
    plan.port = static_cast<std::uint16_t>(port);
    plan.request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] + "\r\n\r\n";
    plan.measureStart = Clock::now() + std::chrono::seconds(warmUp);
    plan.end = plan.measureStart + std::chrono::seconds(seconds);

    std::vector<WorkerResult> results(cores.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cores.size(); ++i) {
        // Connections shared out as evenly as they go: the first ones take one more.
        const std::size_t share = static_cast<std::size_t>(connections) / cores.size() +
                                  (i < static_cast<std::size_t>(connections) % cores.size() ? 1 : 0);
        threads.emplace_back([&plan, &results, &cores, i, share] {
            if (cores[i] >= 0)
                pinTo(cores[i]);
            results[i] = runWorker(plan, share);
        });
    }
    for (auto &thread : threads)
        thread.join();

    std::uint64_t answers = 0, errors = 0;
    std::vector<std::uint32_t> latencies;
    bool copied = false;
    for (const auto &result : results) {
        answers += result.answers;
        errors += result.errors;
        copied = copied || result.copiedBodies;
        latencies.insert(latencies.end(), result.latencyMicros.begin(), result.latencyMicros.end());
        if (result.errors > 0)
            std::fprintf(stderr, "http_load: %s\n", result.firstError.c_str());
    }
    if (copied)
        std::fprintf(stderr, "http_load: the kernel won't drop bodies unread; they were copied instead\n");
    if (errors > 0 || answers == 0) {
        std::fprintf(stderr, "http_load: %llu errors, %llu answers on port %ld\n",
                     static_cast<unsigned long long>(errors), static_cast<unsigned long long>(answers), port);
        return 1;
    }
    const std::size_t rank = std::min(latencies.size() - 1, latencies.size() * 99 / 100);
    std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(rank),
                     latencies.end());
    std::printf("%zu threads, %ld connections, %ld s\n", cores.size(), connections, seconds);
    std::printf("  Latency Distribution\n     99%% %10.3fms\n", latencies[rank] / 1000.0);
    std::printf("Requests/sec: %12.2f\n", static_cast<double>(answers) / static_cast<double>(seconds));
    return 0;
}
