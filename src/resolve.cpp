/*
 * Turns a route variable into a file path and checks it, first by its text alone and then by
 * opening the file.
 */
#include "resolve.hpp"

#include "files/error.hpp"
#include "files/open.hpp"
#include "http/error_answer.hpp"

#include <algorithm>

std::string resolvedPath(const http::Request &r) {
    // A missing variable gives an empty path, which isConfined accepts.
    auto it = r.vars.find("path");
    std::string path = it == r.vars.end() ? std::string() : it->second;
    std::replace(path.begin(), path.end(), '%', '/');
    return path;
}

bool isConfined(std::string_view path, std::string_view separators) {
    if (path.starts_with('/'))
        return false;
    while (true) {
        size_t separator = path.find_first_of(separators);
        // Without a separator this takes the whole rest, so a final ".." is caught too: "a/.."
        // fails, "a..b" passes.
        if (path.substr(0, separator) == "..")
            return false;
        if (separator == std::string_view::npos)
            return true;
        path.remove_prefix(separator + 1);
    }
}

bool leadsOut(const std::string &path) {
    files::OpenFile file;
    return files::leadsOut(files::openBeneath(path, file));
}

boost::asio::awaitable<void> refusePath(http::ResponseWriter &w) {
    co_await http::writeError(w, http::answers::invalidPath);
}
