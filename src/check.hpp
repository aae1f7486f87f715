// A failure as the console shows it, made in one place, and `check`, which prints it as a red line.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

struct Failure {
    std::string message; // empty when nothing failed
};

// "OPERATION PATH: REASON", the reason being the system's text for the error; nothing for no error.
Failure failure(std::string_view operation, std::string_view path, const std::error_code &error);

// Prints a non-empty failure as a red error line; never stops the caller.
void check(const Failure &err);
