// Timing of one converter on one document, and the converter's peak heap on one document.
#pragma once

#include "child_process.hpp"
#include "converters.hpp"

#include <string_view>

namespace bench {

// Best CPU time per call over batches of about 20 ms: at least 3 batches and `seconds` in all, at most
// 100 batches; one call alone when it takes over 2 s.
Sample timeConversion(const Converter &converter, std::string_view document, double seconds);

// Our converter's peak heap (through operator new) while converting the document once.
Sample measurePeakHeap(std::string_view document);

} // namespace bench
