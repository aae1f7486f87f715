// Runs one measurement in a child process under a hard time limit, so an input that makes a converter
// crash or run away is reported instead of stalling or ending the benchmark.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace bench {

struct Sample {
    double nsPerCall = 0;
    size_t outputBytes = 0;
    size_t peakHeapBytes = 0;
};

struct Outcome {
    std::optional<Sample> sample;
    std::string failure; // why there is no sample: "timed out after 60 s", "crashed (signal 11)"
};

Outcome runBounded(const std::function<Sample()> &measurement, std::chrono::seconds limit);

} // namespace bench
