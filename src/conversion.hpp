// Where a note's reading and conversion run: a small regular file on the connection's own thread, anything
// larger on the worker pool, so that a large note never stalls the connections sharing that thread. The
// decision comes from the status of the descriptor that is then read, so no other file can take its place.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include "http/memory_budget.hpp"

#include <optional>
#include <string>

// The note at path converted to an HTML fragment, its failures shown as red lines. It is unavailable only
// when no descriptor was free to open it (files::isOutOfDescriptors) or it leads out of the working folder
// (files::Error::leadsOut): then nothing is read or shown. Given `claim`, the conversion first takes a bound
// of its memory from the process's budget, left in *claim for the caller to hold while it holds the result;
// busy (see isBusy) when no room came in time, and nothing is read.
// Whether the conversion found no room in the memory budget. Told by category and value, with no call into
// the category, which the undefined-behaviour sanitizer checks through a pipe when no descriptor is left.
bool isBusy(const boost::system::error_code &ec);

boost::asio::awaitable<boost::system::result<std::string>>
noteFragment(std::string path, std::optional<http::MemoryClaim> *claim = nullptr);
