// The text of each status, known when the program is built: message() gives it as a view,
// and the C interface as a NUL-terminated string.
#pragma once

#include <string_view>

#include <zonepix/zonepix.h>

#include "driver/messages.h"

namespace zonepix {

// The tool's line without its line end.
constexpr std::string_view without_line_end(std::string_view text) {
  return text.substr(0, text.size() - 1);
}

constexpr std::string_view status_text(Status status) noexcept {
  switch (status) {
    case Status::ok:
      return "";
    case Status::no_such_scale:
      return "No such scale: a scale is 1 to 6";
    case Status::short_map:
      return "Map too short: a map is 22,784 bytes";
    case Status::unsupported_picture:
      return "Picture unsupported: its size cannot be written as a BMP";
    case Status::out_of_memory:
      return without_line_end(messages::out_of_memory);
    case Status::cannot_open:
      return without_line_end(messages::cannot_open);
    case Status::cannot_read:
      return without_line_end(messages::cannot_read);
    case Status::would_overwrite_map:
      return without_line_end(messages::would_overwrite_map);
    case Status::cannot_write:
      return without_line_end(messages::cannot_write);
    case Status::sink_failed:
      return "Sink refused the bytes";
  }
  return "Unknown status";
}

}  // namespace zonepix
