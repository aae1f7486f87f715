// The text of an operating-system failure as this system shows it.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace watch {

// The system's message with its first letter in lower case ("no such file or directory").
std::string errorText(boost::system::error_code ec);

} // namespace watch
