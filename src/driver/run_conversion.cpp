#include "driver/run_conversion.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "bmp/bmp_header.h"
#include "bmp/save_bmp.h"
#include "common/image.h"
#include "driver/console.h"
#include "driver/file_names.h"
#include "driver/messages.h"
#include "driver/scale_text.h"
#include "mapfile/load_map.h"
#include "mapfile/map_file.h"
#include "render/colour_tables.h"
#include "render/render_image.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

static_assert(std::ranges::all_of(scale_table,
                                  [](const ScaleEntry& entry) {
                                    return bmp_rows_need_no_fill(entry.width);
                                  }),
              "every picture the tool draws is written without fill bytes");

int fail(std::string_view message) {
  write_error(message);
  return exit_failure;
}

}  // namespace

int run_conversion(std::span<const char* const> arguments) {
  if (arguments.size() < 2) {
    write_out(messages::usage);
    return exit_success;
  }
  const std::string_view map_argument = arguments[1];
  const int scale = arguments.size() > 2 ? read_scale(arguments[2], default_scale) : default_scale;

  const std::string map_name = map_file_name(map_argument);
  write_progress(messages::loading, map_name);
  MapFile map;
  const platform::ReadResult loaded = load_map(map_name, map);
  if (loaded.status == platform::ReadStatus::cannot_open) {
    return fail(messages::cannot_open);
  }
  if (loaded.status == platform::ReadStatus::cannot_read) {
    return fail(messages::cannot_read);
  }

  ColourTables tables;
  build_colour_tables(map, tables);

  Image image;
  switch (render_image(scale, map, tables, image)) {
    case RenderStatus::rendered:
    case RenderStatus::no_such_scale:  // a 0 x 0 image: the picture is its headers alone
      break;
    case RenderStatus::out_of_memory:
      return fail(messages::out_of_memory);
  }

  const std::string bmp_name = bmp_file_name(map_argument);
  write_progress(messages::saving, bmp_name);
  switch (save_bmp(bmp_name, image, loaded.identity)) {
    case SaveStatus::saved:
      break;
    case SaveStatus::cannot_open:
      return fail(messages::cannot_open);
    case SaveStatus::would_overwrite_map:
      return fail(messages::would_overwrite_map);
    case SaveStatus::cannot_write:
      return fail(messages::cannot_write);
  }
  return exit_success;
}

}  // namespace zonepix
