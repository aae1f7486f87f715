// The upgrade's own failures as error codes.
#pragma once

#include <boost/system/error_code.hpp>

namespace websocket {

enum class Errc { dataBeforeHandshake = 1 };

boost::system::error_code make_error_code(Errc e);

} // namespace websocket

template <> struct boost::system::is_error_code_enum<websocket::Errc> : std::true_type {};
