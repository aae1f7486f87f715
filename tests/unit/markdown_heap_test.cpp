// The peak heap of one conversion, counted by the benchmark's replaced global operator new, against the
// bytes the conversion must hold anyway: its input and its output.
#include "heap_counter.hpp"
#include "markdown/markdown.hpp"
#include "pathological.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class ConversionHeap : public testing::TestWithParam<bench::Family> {};

TEST_P(ConversionHeap, StaysWithinItsBound) {
    const bench::Family &family = GetParam();
    const std::string input = family.generate(1000000);
    bench::startHeapCount();
    std::string output = markdown::toHtml(input);
    size_t peak = bench::stopHeapCount();
    ASSERT_GE(peak, output.size()) << "the counter missed the output's own allocation";
    double ratio = static_cast<double>(peak) / static_cast<double>(input.size() + output.size());
    EXPECT_LE(ratio, family.heapBound)
        << "peak " << peak << " B for " << input.size() << " B in, " << output.size() << " B out";
}

// The benchmark's families of inputs built to multiply what a converter keeps per byte, at 1 MB as there.
INSTANTIATE_TEST_SUITE_P(Families, ConversionHeap, testing::ValuesIn(bench::families),
                         [](const testing::TestParamInfo<bench::Family> &info) {
                             std::string name(info.param.key);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
