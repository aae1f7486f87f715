/*
 * Walks the path segment by segment, using a vector of views as a stack, then joins what is left
 * behind single slashes. The views point into the caller's text, so nothing is copied before the
 * join.
 */
#include "http/path_clean.hpp"

#include <vector>

namespace http {

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> kept;
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    std::string out;
    out.reserve(path.size() + 1);
    for (std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    // "/a/.." leaves nothing and becomes "/"; "/a/b/../" keeps its ending and becomes "/a/".
    if (out.empty() || path.ends_with('/'))
        out += '/';
    return out;
}

} // namespace http
