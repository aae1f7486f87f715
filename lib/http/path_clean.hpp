// Path cleaning: the canonical form of a decoded request path that the router redirects to.
#pragma once

#include <string>
#include <string_view>

namespace http {

// Collapses repeated "/", resolves "." and ".." (never above the root), keeps a trailing "/", and makes the
// path absolute; "" gives "/".
std::string cleanPath(std::string_view path);

} // namespace http
