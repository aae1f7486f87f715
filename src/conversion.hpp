// Where a note's reading and conversion run: a small regular file on the connection's own thread, anything
// larger on the worker pool, so that a large note never stalls the connections sharing that thread. The
// decision comes from the status of the descriptor that is then read, so no other file can take its place.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <string>

// The note at path converted to an HTML fragment, its failures shown as red lines. It is unavailable only
// when no descriptor was free to open it (files::isOutOfDescriptors) or it leads out of the working folder
// (files::Error::leadsOut): then nothing is read or shown.
boost::asio::awaitable<boost::system::result<std::string>> noteFragment(std::string path);
