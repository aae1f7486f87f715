// A failure as the console shows it, made in one place for the libraries and the application alike.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace console {

struct Failure {
    Failure() = default;
    std::string message; // empty when nothing failed

private:
    // Only failure() gives a text, so that no other type (a std::string above all) converts into one and a
    // boost::system::result<std::string, Failure> tells its value from its error by type.
    explicit Failure(std::string text) : message(std::move(text)) {}
    friend Failure failure(std::string_view operation, std::string_view subject,
                           const std::error_code &error);
};

// "OPERATION SUBJECT: REASON", the reason being the system's text for the error; nothing for no error.
Failure failure(std::string_view operation, std::string_view subject, const std::error_code &error);

} // namespace console
