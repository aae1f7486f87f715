// The same-origin rule of the WebSocket handshake.
#pragma once

#include "http/request.hpp"

namespace websocket {

// True when the request has no Origin header, or when the first Origin, parsed as a URL, names as its host
// and port (as written) the request's Host header, compared without regard to ASCII case. An Origin that
// doesn't parse, or whose authority is followed by anything but "/", "?", "#" or nothing, is refused.
bool sameOrigin(const http::Message &m);

} // namespace websocket
