// The three request handlers and the record both page templates are filled from.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

struct PageModel {
    std::string Title;   // text, escaped where the template inserts it
    std::string Content; // trusted HTML, inserted as it is
};

boost::asio::awaitable<void> getDir(http::ResponseWriter &w, const http::Request &r);
boost::asio::awaitable<void> getPage(http::ResponseWriter &w, const http::Request &r);
boost::asio::awaitable<void> serveWs(http::ResponseWriter &w, const http::Request &r);
