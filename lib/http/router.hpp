// The request router: path templates with one-segment variables, per-route methods, path cleaning with a
// 301, and the 404 and 405 answers.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <set>
#include <string>
#include <vector>

namespace http {

using Handler = boost::asio::awaitable<void> (*)(ResponseWriter &, const Request &);

class Router {
public:
    // Templates such as "/" or "/ws/{path}"; an empty method set allows every method.
    void add(std::string pathTemplate, std::set<std::string> methods, Handler handler);

    // Answers one request: the cleaning redirect, a matched handler, or 404 / 405.
    // `request.path` and `request.query` are already filled in; `vars` is filled here.
    boost::asio::awaitable<void> serve(ResponseWriter &w, Request &request) const;

private:
    struct Route {
        std::vector<std::string> segments; // literal segments, or "{name}" for a variable
        std::set<std::string> methods;
        Handler handler;
    };
    std::vector<Route> routes_;
};

} // namespace http
