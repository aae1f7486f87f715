// HTTP-dates: the IMF-fixdate we send, and the three forms a client may send in conditional headers.
#pragma once

#include <boost/system/result.hpp>

#include <ctime>
#include <string>
#include <string_view>

namespace http {

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string formatHttpDate(std::time_t t);

// Accepts IMF-fixdate, the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form
// ("Sun Nov  6 08:49:37 1994"); Errc::notHttpDate for anything else.
boost::system::result<std::time_t> parseHttpDate(std::string_view text);

} // namespace http
