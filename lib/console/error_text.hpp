// The text of an operating-system failure as this system shows it.
#pragma once

#include <string>
#include <system_error>

namespace console {

// The system's message with its first letter in lower case ("no such file or directory").
std::string errorText(const std::error_code &ec);

} // namespace console
