// The request router: path templates with one-segment and rest-of-path variables, per-route methods, path
// cleaning with a 301, and the 404 and 405 answers.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace http {

using Handler = boost::asio::awaitable<void> (*)(ResponseWriter &, const Request &);

// The route a path and method select: a handler with its variables, or none, noting whether some route
// took the path under another method.
struct Match {
    Handler handler = nullptr;
    std::map<std::string, std::string> vars;
    bool otherMethod = false;
};

class Router {
public:
    // Templates such as "/" or "/ws/{path...}", anchored at both ends; a "{name}" segment matches one
    // non-empty segment, and a "{name...}", last in its template, the non-empty rest of the path, slashes
    // included. An empty method set allows every method.
    void add(std::string pathTemplate, std::set<std::string> methods, Handler handler);

    // The first route, in the order added, whose template and method fit.
    Match find(std::string_view path, std::string_view method) const;

    // Answers one request: the cleaning redirect (414 when its Location can't be sent), a matched handler,
    // or 404 / 405.
    // `request.path` and `request.query` are already filled in; `vars` is filled here.
    boost::asio::awaitable<void> serve(ResponseWriter &w, Request &request) const;

private:
    struct Route {
        std::vector<std::string> segments; // literal segments, or "{name}" / "{name...}" for a variable
        std::set<std::string, std::less<>> methods;
        Handler handler;
    };
    static bool matches(const Route &route, std::string_view path, std::map<std::string, std::string> &vars);
    std::vector<Route> routes_;
};

} // namespace http
