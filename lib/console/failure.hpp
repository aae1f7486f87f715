// A failure as the console shows it, made in one place for the libraries and the application alike.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace console {

struct Failure {
    std::string message; // empty when nothing failed
};

// "OPERATION SUBJECT: REASON", the reason being the system's text for the error; nothing for no error.
Failure failure(std::string_view operation, std::string_view subject, const std::error_code &error);

} // namespace console
