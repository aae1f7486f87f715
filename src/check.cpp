#include "check.hpp"

#include "console/console.hpp"
#include "console/error_text.hpp"

Failure failure(std::string_view operation, std::string_view path, const std::error_code &error) {
    if (!error)
        return {};
    std::string message(operation);
    message += ' ';
    message += path;
    message += ": ";
    message += console::errorText(error);
    return {std::move(message)};
}

void check(const Failure &err) {
    if (!err.message.empty())
        console::red(err.message);
}
