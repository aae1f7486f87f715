// Which pages may open the live channel: the same-origin rule of the WebSocket handshake, and pages this
// server gave out under another of this machine's names.
#pragma once

#include "http/request.hpp"

namespace websocket {

// True when the request has no Origin header, or when the first Origin, parsed as a URL, either names as
// its host and port (as written) the request's Host header, compared without regard to ASCII case, or is
// an http URL with port 8080 whose host names this machine: "localhost" or a name ending in ".localhost",
// 127.0.0.0/8, [::1], an address of one of its network interfaces, its host name alone or with ".local".
// An Origin that doesn't parse, or whose authority is followed by anything but "/", "?", "#" or nothing,
// is refused.
bool originAllowed(const http::Message &m);

} // namespace websocket
