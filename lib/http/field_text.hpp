// Small helpers for reading header field values.
#pragma once

#include <string_view>

namespace http {

// The value without the optional whitespace (spaces and tabs) around it.
inline std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Calls visit with each trimmed element of a comma-separated list, empty ones included; stops when visit
// returns true, and returns whether it did.
template <class Visit> bool anyListElement(std::string_view list, Visit visit) {
    while (true) {
        std::size_t comma = list.find(',');
        if (visit(trimOws(list.substr(0, comma))))
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

} // namespace http
