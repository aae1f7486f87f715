// The Location of the cleaning redirect, escaped so that no request can add or split a header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The decoded path re-encoded where it holds control characters, spaces, "%", "?", "#" or non-ASCII bytes
// (so decoding it again gives the same path), then "?" and the raw query when there is one.
std::string redirectLocation(std::string_view path, const std::optional<std::string> &query);

} // namespace http
