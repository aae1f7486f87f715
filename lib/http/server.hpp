// The HTTP/1.1 server: a dual-stack listener on a port and one coroutine per connection on a pool of threads.
#pragma once

#include "http/listener.hpp"
#include "http/router.hpp"

#include <boost/system/result.hpp>

#include <cstdint>

namespace http {

// Serves until listening fails; returns the failure, whose text listenerFailure() makes.
boost::system::result<void, ListenerError> listenAndServe(std::uint16_t port, const Router &router);

} // namespace http
