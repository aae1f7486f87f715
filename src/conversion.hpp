// Where a note's reading and conversion run: a small regular file on the connection's own thread, anything
// larger on the worker pool, so that a large note never stalls the connections sharing that thread. The
// decision comes from the status of the descriptor that is then read, so no other file can take its place.
#pragma once

#include "http/open_file.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

// What finish makes of the note at path (opened as file) converted to an HTML fragment.
boost::asio::awaitable<std::string> runConversion(std::string path, http::OpenFile file,
                                                  std::function<std::string(std::string)> finish);
