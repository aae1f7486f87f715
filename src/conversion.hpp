// Where a document's conversion runs: small regular files on the connection's own thread, the rest on the
// worker pool, so that a large note never stalls the connections sharing that thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

// Runs work, which reads and converts the file at path, and gives its result.
boost::asio::awaitable<std::string> runConversion(const std::string &path, std::function<std::string()> work);
