#include "driver/console.h"

#include <string>

#include "platform/process/system.h"

namespace zonepix {

void write_out(std::string_view line) {
  platform::write_console(platform::ConsoleStream::output, line);
}

void write_error(std::string_view line) {
  platform::write_console(platform::ConsoleStream::error, line);
}

void write_progress(std::string_view prefix, std::string_view name) {
  std::string line;
  line.reserve(prefix.size() + name.size() + 1);
  line.append(prefix).append(name).append(1, '\n');
  write_out(line);
}

}  // namespace zonepix
