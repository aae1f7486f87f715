/*
 * Rebuilds a path element by element as text alone, without asking the file system.
 */
#include "watch/clean_path.hpp"

namespace watch {

std::string cleanPath(std::string_view path) {
    if (path.empty())
        return {};
    const bool absolute = path.front() == '/';
    std::string out = absolute ? "/" : "";
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto element = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (element.empty() || element == ".")
            continue;
        // The root's slash already separates, so "/a" does not become "//a".
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += element;
    }
    // Only a relative path made of "." elements and slashes, such as "./", ends up empty here.
    return out.empty() ? "." : out;
}

} // namespace watch
