// Where a note's reading and conversion run: a small regular file on the connection's own thread, anything
// larger on the worker pool, so that a large note never stalls the connections sharing that thread. The
// decision comes from the status of the descriptor that is then read, so no other file can take its place.
#pragma once

#include "http/open_file.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <string>

// What converting the note opened as file and holding its page may take at most: the note, the converter's
// peak (within 4 times the note) and the page (within 3 times it).
std::size_t conversionCost(const http::OpenFile &file);

// What finish makes of the note at path (opened as file) converted to an HTML fragment.
boost::asio::awaitable<std::string> runConversion(std::string path, http::OpenFile file,
                                                  std::function<std::string(std::string)> finish);
