// The form a watched path takes in events: repeated "/" collapsed, "." elements and a trailing "/" removed.
#pragma once

#include <string>
#include <string_view>

namespace watch {

// "a//b/./c/" becomes "a/b/c", "./" becomes "." and "//" becomes "/"; ".." is kept as it is.
// The empty path stays empty, so that arming it fails instead of watching the working directory.
std::string cleanPath(std::string_view path);

} // namespace watch
