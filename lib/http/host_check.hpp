// Which names a request may reach the server by. A page on a name someone else controls, re-pointed at
// this machine (DNS rebinding), would otherwise read every note as its own content.
#pragma once

#include "http/error.hpp"
#include "http/request.hpp"

#include <boost/system/error_code.hpp>

#include <string_view>

namespace http {

// No error when the request may go on: no Host in HTTP/1.0; an IPv4 address, an IPv6 address in brackets,
// "localhost" or a name ending in ".localhost", `machine` alone or with ".local"; letter case aside, with
// or without a port. Otherwise Errc::hostMalformed or Errc::hostNotAllowed.
boost::system::error_code checkHost(const Message &m, std::string_view machine);

// This machine's host name as gethostname gives it, read once; empty when there is none.
std::string_view machineName();

} // namespace http
