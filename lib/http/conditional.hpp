// Conditional requests against a file that has a modification time but no entity tag: If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <ctime>
#include <optional>

namespace http {

enum class Precondition { proceed, failed, notModified };

// The preconditions in their standard order. `modified` is the file's time in whole seconds, or nullopt
// when it has none worth sending, in which case date conditions are not evaluated.
Precondition evaluatePreconditions(const boost::beast::http::fields &fields, boost::beast::http::verb method,
                                   std::optional<std::time_t> modified);

// Whether a Range header is to be honoured: true without If-Range, and with one only when it names the
// file's exact modification time (an entity tag never matches, since none is sent).
bool ifRangeHolds(const boost::beast::http::fields &fields, std::optional<std::time_t> modified);

} // namespace http
