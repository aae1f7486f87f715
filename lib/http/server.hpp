// The HTTP/1.1 server: a dual-stack listener on a port and one coroutine per connection on a pool of threads.
#pragma once

#include "http/router.hpp"

#include <cstdint>
#include <string>

namespace http {

// Serves until listening fails; returns the failure's text, which names the address (":8080") and ends in
// the system's reason ("address already in use").
std::string listenAndServe(std::uint16_t port, const Router &router);

} // namespace http
