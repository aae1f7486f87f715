// Header values read as comma-separated token lists, the way the WebSocket handshake reads them.
#pragma once

#include "http/request.hpp"

#include <boost/beast/http/field.hpp>

#include <string_view>

namespace websocket {

// True when any occurrence of the header holds token as one of its comma-separated elements (white space
// around an element ignored), compared without regard to ASCII case.
bool hasToken(const http::Message &m, boost::beast::http::field name, std::string_view token);

} // namespace websocket
