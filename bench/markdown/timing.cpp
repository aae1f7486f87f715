// Plain timing loops over this thread's CPU clock, so time spent descheduled on a busy machine doesn't
// count; the fastest batch wins, being the one least disturbed by its neighbours.
#include "timing.hpp"

#include "heap_counter.hpp"
#include "markdown/markdown.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

namespace bench {

namespace {

constexpr double batchSeconds = 0.02;
constexpr int minBatches = 3;
constexpr int maxBatches = 100;
constexpr double singleCallSeconds = 2.0;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

Sample timeConversion(const Converter &converter, std::string_view document, double seconds) {
    Sample sample;
    double start = cpuSeconds();
    sample.outputBytes = converter.convert(document);
    double first = cpuSeconds() - start;
    // A first call over the limit is the whole measurement. At or below it, the same call's time
    // sets the batch size.
    if (first > singleCallSeconds) {
        sample.nsPerCall = first * 1e9;
        return sample;
    }
    // Enough calls to fill about 20 ms: a first call of 3 ms gives ceil(6.67) = 7. The 1e-9 floor
    // keeps a clock that didn't advance from dividing by zero, and the clamp bounds the count
    // before the cast to long.
    long calls = static_cast<long>(std::clamp(std::ceil(batchSeconds / std::max(first, 1e-9)), 1.0, 1e6));
    double best = first;
    double total = first;
    // The first call counts towards the total but not as a batch, so three batches run even when
    // `seconds` is zero.
    for (int batch = 0; batch < maxBatches && (batch < minBatches || total < seconds); ++batch) {
        start = cpuSeconds();
        for (long call = 0; call < calls; ++call)
            converter.convert(document);
        double elapsed = cpuSeconds() - start;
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
        // The string dies with this block, so its buffer is released while counting is still on.
        std::string html = markdown::toHtml(document);
        sample.outputBytes = html.size();
    }
    sample.peakHeapBytes = stopHeapCount();
    return sample;
}

} // namespace bench
