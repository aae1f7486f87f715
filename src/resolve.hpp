// The route variable "path" as a file path under the working directory, and the checks that keep it there.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

// The variable "path" with every "%" replaced by "/".
std::string resolvedPath(const http::Request &r);

// False for an absolute path or one with ".." as an element between any of the separators.
bool isConfined(std::string_view path, std::string_view separators = "/");

// Whether the file at path, once its links are followed, lies outside the working folder.
bool leadsOut(const std::string &path);

// The separators of a file sent as it is: a backslash too, which some clients' systems take for one.
inline constexpr std::string_view staticFileSeparators = "/\\";

// The refusal of an unconfined path: 400 "invalid URL path".
boost::asio::awaitable<void> refusePath(http::ResponseWriter &w);
