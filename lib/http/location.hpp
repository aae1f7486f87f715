// The Location of the cleaning redirect, escaped so that no request can add or split a header, nor point
// the browser at another site.
#pragma once

#include <boost/system/result.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The decoded path re-encoded where it holds control characters, spaces, "%", "?", "#", "\" or non-ASCII
// bytes (so decoding it again gives the same path, and no browser reads "/\host" as "//host"), and a ":"
// in the first segment of a relative path; then "?" and the raw query when there is one.
// Errc::locationTooLong when that is longer than limits::locationBytes.
boost::system::result<std::string> redirectLocation(std::string_view path,
                                                    const std::optional<std::string> &query);

} // namespace http
