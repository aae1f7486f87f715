// The HTTP/1.1 server: a dual-stack listener on a port and one coroutine per connection on a pool of threads.
#pragma once

#include "console/failure.hpp"
#include "http/router.hpp"

#include <cstdint>

namespace http {

// Serves until listening fails; returns the failure, whose text names the address (":8080"), the failing
// step ("bind") and ends in the system's reason ("address already in use").
console::Failure listenAndServe(std::uint16_t port, const Router &router);

} // namespace http
