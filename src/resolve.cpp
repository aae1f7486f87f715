#include "resolve.hpp"

#include "http/error_answer.hpp"

#include <algorithm>

std::string resolvedPath(const http::Request &r) {
    auto it = r.vars.find("path");
    std::string path = it == r.vars.end() ? std::string() : it->second;
    std::replace(path.begin(), path.end(), '%', '/');
    return path;
}

bool isConfined(std::string_view path) {
    if (path.starts_with('/'))
        return false;
    while (true) {
        size_t slash = path.find('/');
        if (path.substr(0, slash) == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

boost::asio::awaitable<void> refusePath(http::ResponseWriter &w) {
    co_await http::writeError(w, boost::beast::http::status::bad_request, "invalid URL path");
}
