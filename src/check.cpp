/*
 * Reports a failure on the console; an empty message prints nothing.
 */
#include "check.hpp"

#include "console/console.hpp"

void check(const Failure &err) {
    if (!err.message.empty())
        console::red(err.message);
}
