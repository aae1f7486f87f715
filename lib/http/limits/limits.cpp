#include "http/limits.hpp"

namespace http::limits {

// A minute, as long as the longest pause a real client makes while reading or sending; a test build
// defines TW_SHORT_LIMITS to the number of milliseconds it wants instead.
#ifdef TW_SHORT_LIMITS
const std::chrono::steady_clock::duration stall = std::chrono::milliseconds(TW_SHORT_LIMITS);
const std::chrono::steady_clock::duration header = std::chrono::milliseconds(TW_SHORT_LIMITS);
#else
const std::chrono::steady_clock::duration stall = std::chrono::seconds(60);
const std::chrono::steady_clock::duration header = std::chrono::seconds(60);
#endif

} // namespace http::limits
