// One conversion, from the command line to the BMP file.
#pragma once

#include <span>

namespace zonepix {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;

// Runs the program for its arguments (the program's name, the map argument, an optional
// scale text; any more are ignored) and returns the exit status: 0 after the usage line or
// a finished picture, 1 after a failure, which is reported in one line on standard error.
int run_conversion(std::span<const char* const> arguments);

}  // namespace zonepix
