/*
 * Decides from a request's conditional fields whether to go on, refuse, or report the client's
 * copy as current. An entity-tag field, when present, displaces the date field paired with it, and
 * the If-Match pair is settled before the If-None-Match pair. A date that can't be parsed drops
 * its condition, except in If-Range, where it counts as a mismatch.
 */
#include "http/conditional.hpp"

#include "http/field_text.hpp"
#include "http/http_date.hpp"

namespace http {
namespace {

namespace beast_http = boost::beast::http;

// Whether any of the field's values lists "*". With no entity tag of ours, it is the only tag that can
// match.
bool listsAnyTag(const beast_http::fields &fields, beast_http::field name) {
    // The field may be repeated on several lines, so each of its values is searched.
    auto [begin, end] = fields.equal_range(name);
    for (auto it = begin; it != end; ++it) {
        if (anyListElement(it->value(), [](std::string_view tag) { return tag == "*"; }))
            return true;
    }
    return false;
}

// The field's date; none when it is absent or isn't a date, which a recipient ignores alike.
std::optional<std::time_t> dateField(const beast_http::fields &fields, beast_http::field name) {
    auto it = fields.find(name);
    if (it == fields.end())
        return std::nullopt;
    boost::system::result<std::time_t> date = parseHttpDate(trimOws(it->value()));
    return date ? std::optional(*date) : std::nullopt;
}

bool readsOnly(beast_http::verb method) {
    return method == beast_http::verb::get || method == beast_http::verb::head;
}

} // namespace

Precondition evaluatePreconditions(const beast_http::fields &fields, beast_http::verb method,
                                   std::optional<std::time_t> modified) {
    if (fields.count(beast_http::field::if_match) != 0) {
        if (!listsAnyTag(fields, beast_http::field::if_match))
            return Precondition::failed;
    } else if (auto since = dateField(fields, beast_http::field::if_unmodified_since); since && modified) {
        // Equal times pass: with a date of 100, a file modified at 100 goes on and one at 101
        // fails.
        if (*modified > *since)
            return Precondition::failed;
    }
    if (fields.count(beast_http::field::if_none_match) != 0) {
        if (listsAnyTag(fields, beast_http::field::if_none_match))
            return readsOnly(method) ? Precondition::notModified : Precondition::failed;
    } else if (auto since = dateField(fields, beast_http::field::if_modified_since);
               since && modified && readsOnly(method)) {
        // Equal times count as unchanged here: with a date of 100, a file modified at 101 goes on
        // to be served.
        if (*modified <= *since)
            return Precondition::notModified;
    }
    return Precondition::proceed;
}

bool ifRangeHolds(const beast_http::fields &fields, std::optional<std::time_t> modified) {
    auto it = fields.find(beast_http::field::if_range);
    if (it == fields.end())
        return true;
    boost::system::result<std::time_t> date = parseHttpDate(trimOws(it->value()));
    // Equality, not order: a date on either side of the file's time means the client's part may
    // come from other content.
    return date && modified && *date == *modified;
}

} // namespace http
