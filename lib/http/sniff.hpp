// Content-type detection from a file's first bytes, for files whose name says nothing: the web's rules for
// an unknown type, scripts and HTML included.
#pragma once

#include <cstddef>
#include <string_view>

namespace http {

// The type of a resource whose first bytes (at most limits::sniffBytes are looked at) are `head`;
// "application/octet-stream" when nothing fits and the bytes look binary.
std::string_view sniffContentType(std::string_view head);

} // namespace http
