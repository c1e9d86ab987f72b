#include "driver/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zonepix {
namespace {

// A console that is gone or full is no reason to stop a conversion, so a failed write is
// dropped; only interruptions and short writes are retried.
void write_all(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_out(std::string_view line) {
  write_all(STDOUT_FILENO, line);
}

void write_error(std::string_view line) {
  write_all(STDERR_FILENO, line);
}

void write_progress(std::string_view prefix, std::string_view name) {
  std::string line;
  line.reserve(prefix.size() + name.size() + 1);
  line.append(prefix).append(name).append(1, '\n');
  write_out(line);
}

}  // namespace zonepix
