// The texts of the statuses, and the sizes of the scales, both from the tool's own tables.
#include <zonepix/zonepix.h>

#include "driver/messages.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

// The tool's line without its line end.
constexpr std::string_view line(std::string_view text) {
  return text.substr(0, text.size() - 1);
}

}  // namespace

std::string_view message(Status status) noexcept {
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
      return line(messages::out_of_memory);
    case Status::cannot_open:
      return line(messages::cannot_open);
    case Status::cannot_read:
      return line(messages::cannot_read);
    case Status::would_overwrite_map:
      return line(messages::would_overwrite_map);
    case Status::cannot_write:
      return line(messages::cannot_write);
    case Status::sink_failed:
      return "Sink refused the bytes";
  }
  return "Unknown status";
}

PictureSize picture_size(int scale) noexcept {
  const ScaleEntry* entry = find_scale(scale);
  return entry == nullptr ? PictureSize{} : PictureSize{entry->width, entry->height};
}

}  // namespace zonepix
