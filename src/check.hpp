// `check`, which prints a failure as a red line; the failure itself is the console's one type.
#pragma once

#include "console/failure.hpp"

using console::Failure;
using console::failure;

// Prints a non-empty failure as a red error line; never stops the caller.
void check(const Failure &err);
