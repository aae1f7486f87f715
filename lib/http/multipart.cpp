#include "http/multipart.hpp"

#include "console/hex.hpp"

#include <random>

namespace http {

std::string randomBoundary() {
    // Seeded per thread so that boundaries differ across threads and runs; they need not be secret, only
    // unlikely to occur in the file.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string boundary;
    for (int word = 0; word < 2; ++word)
        for (std::uint64_t bits = generator(), i = 0; i < 16; ++i, bits >>= 4)
            boundary += console::hexDigit(static_cast<unsigned>(bits), console::HexLetters::lower);
    return boundary;
}

std::string byterangesType(std::string_view boundary) {
    return "multipart/byteranges; boundary=" + std::string(boundary);
}

std::string partHeader(std::string_view boundary, bool first, std::string_view contentType, ByteRange range,
                       std::uint64_t size) {
    std::string header = first ? "--" : "\r\n--";
    header += boundary;
    header += "\r\nContent-Type: ";
    header += contentType;
    header += "\r\nContent-Range: ";
    header += contentRange(range, size);
    header += "\r\n\r\n";
    return header;
}

std::string closingDelimiter(std::string_view boundary) {
    return "\r\n--" + std::string(boundary) + "--\r\n";
}

} // namespace http
