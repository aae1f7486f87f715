// The static-file answer: a file under the working directory with conditional and range requests.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace http {

// Answers `request` with the file at `path` (relative to the working directory), which the caller has
// already checked against its own path policy. The file is opened beneath the working folder: one that lies
// outside it once links are followed is refused with 400 "invalid URL path", as a path that leaves it is.
boost::asio::awaitable<void> serveFile(ResponseWriter &w, const Request &request, const std::string &path);

} // namespace http
