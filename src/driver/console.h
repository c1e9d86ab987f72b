// Writing whole lines to standard output and standard error.
#pragma once

#include <string_view>

namespace zonepix {

// Each line goes to its stream in one unbuffered write, so that lines on the two streams
// keep their order when both lead to the same file or pipe, and nothing waits in a buffer
// when the process ends. A line that cannot be written (a closed pipe, a full disk) is
// dropped: the conversion goes on, and its status depends on the conversion alone.
void write_out(std::string_view line);
void write_error(std::string_view line);

}  // namespace zonepix
