#include "driver/console.h"

#include "platform/process/system.h"

namespace zonepix {

void write_out(std::string_view line) {
  platform::write_console(platform::ConsoleStream::output, line);
}

void write_error(std::string_view line) {
  platform::write_console(platform::ConsoleStream::error, line);
}

}  // namespace zonepix
