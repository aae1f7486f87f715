// What the fuzz targets share: failing a property, and reading the input as lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// A property that doesn't hold is a finding: abort, so that libFuzzer keeps the input.
inline void require(bool holds) {
    if (!holds)
        std::abort();
}

// Calls visit with each "\n"-separated line of the input, the last one even when it is empty.
template <class Visit> void forEachLine(std::string_view data, Visit visit) {
    while (true) {
        std::size_t end = std::min(data.find('\n'), data.size());
        visit(data.substr(0, end));
        if (end == data.size())
            return;
        data.remove_prefix(end + 1);
    }
}

} // namespace fuzz
