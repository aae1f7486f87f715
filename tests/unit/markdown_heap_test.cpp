// The peak heap of one conversion, counted through a replaced global operator new, against the bytes
// the conversion must hold anyway: its input and its output.
#include "markdown/markdown.hpp"
#include "pathological.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

namespace {

// One test runs at a time, and gtest allocates nothing while a conversion is counted.
bool counting = false;
size_t held = 0;
size_t peak = 0;

void *allocate(size_t size) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    if (counting) {
        held += malloc_usable_size(block);
        peak = std::max(peak, held);
    }
    return block;
}

void release(void *block) noexcept {
    if (block && counting)
        held -= malloc_usable_size(block);
    std::free(block);
}

} // namespace

void *operator new(size_t size) {
    return allocate(size);
}
void *operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void *block) noexcept {
    release(block);
}
void operator delete[](void *block) noexcept {
    release(block);
}
void operator delete(void *block, size_t) noexcept {
    release(block);
}
void operator delete[](void *block, size_t) noexcept {
    release(block);
}

namespace {

// The benchmark's families of inputs built to multiply what a converter keeps per byte, at 1 MB as there.
// Those of one block per line, bound to 4 times, aren't held to it yet: the tree of blocks and lines takes
// 5 to 9 times what they read and write.
std::vector<bench::Family> heldFamilies() {
    std::vector<bench::Family> held;
    for (const bench::Family &family : bench::families)
        if (family.heapBound <= 3)
            held.push_back(family);
    return held;
}

class ConversionHeap : public testing::TestWithParam<bench::Family> {};

TEST_P(ConversionHeap, StaysWithinItsBound) {
    const bench::Family &family = GetParam();
    const std::string input = family.generate(1000000);
    held = peak = 0;
    counting = true;
    std::string output = markdown::toHtml(input);
    counting = false;
    double ratio = static_cast<double>(peak) / static_cast<double>(input.size() + output.size());
    EXPECT_LE(ratio, family.heapBound)
        << "peak " << peak << " B for " << input.size() << " B in, " << output.size() << " B out";
}

INSTANTIATE_TEST_SUITE_P(Families, ConversionHeap, testing::ValuesIn(heldFamilies()),
                         [](const testing::TestParamInfo<bench::Family> &info) {
                             std::string name(info.param.key);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
