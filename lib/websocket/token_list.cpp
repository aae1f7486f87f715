/*
 * Looks for a token in every occurrence of a header, splitting each value at commas and comparing
 * whole trimmed elements: "upgrade" is found in "keep-alive, Upgrade" but not in "upgrades".
 */
#include "websocket/token_list.hpp"

#include "http/ascii_case.hpp"

namespace websocket {
namespace {

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t";
    size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool listHolds(std::string_view list, std::string_view token) {
    while (true) {
        size_t comma = list.find(',');
        // Without a comma left, comma is npos and substr takes all the rest, so the last element
        // is still compared before the loop ends.
        if (http::equalsIgnoringCase(trimmed(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

} // namespace

bool hasToken(const http::Message &m, boost::beast::http::field name, std::string_view token) {
    auto [first, last] = m.equal_range(name);
    for (auto it = first; it != last; ++it)
        if (listHolds(it->value(), token))
            return true;
    return false;
}

} // namespace websocket
