// Plain timing loops over the steady clock: fastest batch wins, which is the least disturbed one on a
// shared machine.
#include "timing.hpp"

#include "heap_counter.hpp"
#include "markdown/markdown.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double batchSeconds = 0.02;
constexpr double minTotalSeconds = 0.5;
constexpr int minBatches = 3;
constexpr int maxBatches = 100;
constexpr double singleCallSeconds = 2.0;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

Sample timeConversion(const Converter &converter, std::string_view document) {
    Sample sample;
    auto start = Clock::now();
    sample.outputBytes = converter.convert(document);
    double first = secondsSince(start);
    if (first > singleCallSeconds) {
        sample.nsPerCall = first * 1e9;
        return sample;
    }
    double perBatch = std::clamp(std::ceil(batchSeconds / std::max(first, 1e-9)), 1.0, 1e6);
    long calls = static_cast<long>(perBatch);
    double best = first;
    double total = first;
    for (int batch = 0; batch < maxBatches && (batch < minBatches || total < minTotalSeconds); ++batch) {
        start = Clock::now();
        for (long call = 0; call < calls; ++call)
            converter.convert(document);
        double elapsed = secondsSince(start);
        best = std::min(best, elapsed / static_cast<double>(calls));
        total += elapsed;
    }
    sample.nsPerCall = best * 1e9;
    return sample;
}

Sample measurePeakHeap(std::string_view document) {
    Sample sample;
    startHeapCount();
    {
        std::string html = markdown::toHtml(document);
        sample.outputBytes = html.size();
    }
    sample.peakHeapBytes = stopHeapCount();
    return sample;
}

} // namespace bench
