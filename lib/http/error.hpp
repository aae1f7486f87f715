// The server's own failures as error codes: those the system and the parser have no code for.
#pragma once

#include <boost/system/error_code.hpp>

#include <type_traits>

namespace http {

enum class Errc {
    hostMalformed = 1, // HTTP/1.1 without Host, or any request with more than one
    hostNotAllowed,    // a name that isn't this machine's
    notHttpDate,
    locationTooLong,    // over limits::locationBytes
    targetForm,         // a request target neither a path ("/a") nor an absolute URL ("http://host/a")
    escapeMalformed,    // a "%" not followed by two hexadecimal digits
    stoppedByException, // the listener's coroutine ended by an exception it didn't catch
};

boost::system::error_code make_error_code(Errc e);

} // namespace http

template <> struct boost::system::is_error_code_enum<http::Errc> : std::true_type {};
