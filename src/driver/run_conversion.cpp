#include "driver/run_conversion.h"

#include <zonepix/zonepix.h>

#include <optional>
#include <string>
#include <string_view>

#include "driver/console.h"
#include "driver/full_detail_file.h"
#include "messages/messages.h"
#include "messages/scale_text.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

// The tool's line for a failed stage.
int fail(Status status) {
  write_error(failure_line(status));
  return exit_failure;
}

}  // namespace

int run_conversion(std::span<const char* const> arguments) {
  if (arguments.size() < 2) {
    write_out(usage_line);
    return exit_success;
  }
  const std::string_view map_argument = arguments[1];
  const int scale = arguments.size() > 2 ? read_scale(arguments[2], default_scale) : default_scale;

  const std::string map_name = map_name_for(map_argument);
  write_out(loading_line(map_name));
  LoadedMap map;
  if (const Status loaded = load_map(map_name, map); loaded != Status::ok) {
    return fail(loaded);
  }

  const std::string bmp_name = picture_name_for(map_argument);
  if (const std::optional<int> status = convert_into_file(scale, map, bmp_name)) {
    return *status;
  }

  // A scale outside 1 to 6 leaves the picture 0 x 0: the file is its headers alone.
  Picture picture;
  if (const Status drawn = render(map.bytes, scale, picture);
      drawn != Status::ok && drawn != Status::no_such_scale) {
    return fail(drawn);
  }

  write_out(saving_line(bmp_name));
  if (const Status saved = save_bmp(bmp_name, picture.view(), map); saved != Status::ok) {
    return fail(saved);
  }
  return exit_success;
}

}  // namespace zonepix
