/*
 * Joins the operation, the subject and errorText's reason into one line; an error code of value 0
 * gives an empty Failure.
 */
#include "console/failure.hpp"

#include "console/error_text.hpp"

namespace console {

Failure failure(std::string_view operation, std::string_view subject, const std::error_code &error) {
    if (!error)
        return {};
    std::string message(operation);
    message += ' ';
    message += subject;
    message += ": ";
    message += errorText(error);
    return Failure(std::move(message));
}

} // namespace console
