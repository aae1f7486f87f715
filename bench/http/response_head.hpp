// The head of an HTTP/1.1 answer, as far as the load generator needs it: the status and the body's length.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct ResponseHead {
    int status = 0;
    std::size_t contentLength = 0;
    std::size_t headBytes = 0; // up to and including the blank line
};

// The head at the start of bytes once the blank line that ends it has arrived; nullopt while it hasn't.
// `malformed` is set (and nullopt returned) for a status line that isn't HTTP/1.x or a missing or bad
// Content-Length.
std::optional<ResponseHead> parseResponseHead(std::string_view bytes, bool &malformed);
