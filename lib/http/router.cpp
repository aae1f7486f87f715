/*
 * Picks a handler by comparing a request's path with route templates, segment by segment. serve
 * first redirects a path that isn't in its clean form, then asks find for the route, puts the
 * captured variables into the request and awaits the handler; without one it answers 405 or not
 * found. find tries routes in the order add received them, so an earlier template wins over a
 * later one that also fits.
 */
#include "http/router.hpp"

#include "http/empty_answer.hpp"
#include "http/error_answer.hpp"
#include "http/location.hpp"
#include "http/path_clean.hpp"

namespace http {
namespace {

namespace beast_http = boost::beast::http;

// Empty pieces count: "/a/" gives "a" and "", so a trailing slash makes a different template, and
// "/" gives one empty segment.
std::vector<std::string> splitSegments(std::string_view path) {
    std::vector<std::string> segments;
    if (path.starts_with('/'))
        path.remove_prefix(1);
    while (true) {
        size_t slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return segments;
        path.remove_prefix(slash + 1);
    }
}

bool isVariable(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// "{name...}": the variable that takes the rest of the path.
bool isRestVariable(std::string_view segment) {
    // More than five characters leaves at least one for the name besides the braces and dots.
    return isVariable(segment) && segment.size() > 5 && segment.substr(segment.size() - 4) == "...}";
}

std::string variableName(std::string_view segment) {
    segment = segment.substr(1, segment.size() - 2);
    if (segment.ends_with("..."))
        segment.remove_suffix(3);
    return std::string(segment);
}

} // namespace

void Router::add(std::string pathTemplate, std::set<std::string> methods, Handler handler) {
    routes_.push_back({splitSegments(pathTemplate), {methods.begin(), methods.end()}, handler});
}

// Consumes path from the front as the template advances. On false, vars may hold captures from
// segments that did fit, so find passes a fresh map for each route.
bool Router::matches(const Route &route, std::string_view path, std::map<std::string, std::string> &vars) {
    if (path.starts_with('/'))
        path.remove_prefix(1);
    for (size_t i = 0; i < route.segments.size(); ++i) {
        const std::string &want = route.segments[i];
        bool last = i + 1 == route.segments.size();
        if (last && isRestVariable(want)) {
            // "/files/{path...}" takes "a/b" from "/files/a/b" but doesn't match "/files/".
            if (path.empty())
                return false;
            vars[variableName(want)] = std::string(path);
            return true;
        }
        size_t slash = path.find('/');
        // Template and path must end together: the template "/a" doesn't match "/a/b", nor "/a/b"
        // the path "/a".
        if (last != (slash == std::string_view::npos))
            return false;
        std::string_view segment = path.substr(0, slash);
        if (isVariable(want)) {
            if (segment.empty())
                return false;
            vars[variableName(want)] = std::string(segment);
        } else if (segment != want) {
            return false;
        }
        path.remove_prefix(last ? path.size() : slash + 1);
    }
    return true;
}

Match Router::find(std::string_view path, std::string_view method) const {
    Match found;
    for (const Route &route : routes_) {
        std::map<std::string, std::string> vars;
        if (!matches(route, path, vars))
            continue;
        // An empty method set accepts every method. After a mismatch the search goes on, since a
        // later route may take this method on the same path.
        if (!route.methods.empty() && !route.methods.contains(method)) {
            found.otherMethod = true;
            continue;
        }
        found.handler = route.handler;
        found.vars = std::move(vars);
        return found;
    }
    return found;
}

boost::asio::awaitable<void> Router::serve(ResponseWriter &w, Request &request) const {
    std::string cleaned = cleanPath(request.path);
    if (cleaned != request.path) {
        co_await writeRedirect(w, redirectLocation(cleaned, request.query));
        co_return;
    }
    Match match = find(request.path, request.message.method_string());
    if (match.handler != nullptr) {
        request.vars = std::move(match.vars);
        co_await match.handler(w, request);
    } else if (match.otherMethod) {
        co_await writeEmpty(w, beast_http::status::method_not_allowed);
    } else {
        co_await writeError(w, answers::notFound);
    }
}

} // namespace http
