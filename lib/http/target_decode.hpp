// The request target as the router reads it: the path with percent-escapes decoded leniently, and the raw
// query.
#pragma once

#include <boost/system/result.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Target {
    std::string path;                 // decoded; may hold any byte, "%" and NUL included
    std::optional<std::string> query; // as sent, after the first "?"
};

// Decodes every "%XX"; raw bytes outside escapes (browsers send "[", "]", "|", "^" as they are) are kept.
// Errc::escapeMalformed for an escape such as "%zz" or a "%4" at the end.
boost::system::result<std::string> percentDecode(std::string_view text);

// Splits an origin-form ("/a?b") or absolute-form ("http://host/a?b") target; the host of the latter is
// ignored. Errc::targetForm for any other form ("*", "a/b"), Errc::escapeMalformed for such an escape in
// the path.
boost::system::result<Target> decodeTarget(std::string_view target);

} // namespace http
