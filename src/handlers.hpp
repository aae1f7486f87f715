// The three request handlers, the folder index getPage hands on to, and the record both page templates
// are filled from.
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
// The index of the folder at a resolved path ending in "/", for getPage.
boost::asio::awaitable<void> getFolder(http::ResponseWriter &w, const http::Request &r, std::string path);
boost::asio::awaitable<void> getPage(http::ResponseWriter &w, const http::Request &r);
boost::asio::awaitable<void> serveWs(http::ResponseWriter &w, const http::Request &r);
