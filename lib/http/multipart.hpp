// The multipart/byteranges framing of a response to several ranges: a random boundary, each part's
// header, and the closing delimiter.
#pragma once

#include "http/range.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// 32 random hexadecimal digits.
std::string randomBoundary();

// "multipart/byteranges; boundary=..."
std::string byterangesType(std::string_view boundary);

// What precedes a part's bytes: the delimiter (on a line of its own after the previous part) and the
// part's Content-Type and Content-Range.
std::string partHeader(std::string_view boundary, bool first, std::string_view contentType, ByteRange range,
                       std::uint64_t size);

// What follows the last part.
std::string closingDelimiter(std::string_view boundary);

} // namespace http
