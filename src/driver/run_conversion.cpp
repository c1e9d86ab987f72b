#include "driver/run_conversion.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "bmp/bmp_header.h"
#include "bmp/mapped_bmp.h"
#include "bmp/save_bmp.h"
#include "common/image.h"
#include "driver/console.h"
#include "driver/file_names.h"
#include "driver/messages.h"
#include "driver/scale_text.h"
#include "mapfile/load_map.h"
#include "mapfile/map_file.h"
#include "render/colour_tables.h"
#include "render/file_order_drawing.h"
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

// Full detail drawn straight into the picture's new file, where that is taken (see MappedBmp):
// the run's status, or nothing when the picture is to be drawn into a buffer and saved from
// there. The messages come as that way gives them: "Memory Over" where the picture's buffer
// cannot be had (it is asked for, and given back untouched, before anything is made, so that
// any limit on memory ends the run as it always did), "Saving" once the picture is drawn,
// then any failure.
std::optional<int> draw_into_file(const ScaleEntry& entry, const MapFile& map,
                                  const FileIdentity& map_identity, const std::string& bmp_name) {
  if (!make_image_buffer(static_cast<std::size_t>(entry.width) *
                         static_cast<std::size_t>(entry.height))) {
    return fail(messages::out_of_memory);
  }
  MappedBmp file;
  switch (file.open(bmp_name, entry.width, entry.height, map_identity)) {
    case MappedBmp::Status::not_taken:
      return std::nullopt;
    case MappedBmp::Status::no_room:
      write_progress(messages::saving, bmp_name);
      return fail(messages::cannot_write);
    case MappedBmp::Status::opened:
      break;
  }
  struct Drawing {
    const ScaleEntry& entry;
    const MapFile& map;
  } drawing{entry, map};
  const bool drawn = file.draw(
      [](void* context, Rgb555* rows) {
        const auto& [what, from] = *static_cast<const Drawing*>(context);
        draw_in_file_order(what, from, rows);
      },
      &drawing);
  write_progress(messages::saving, bmp_name);
  if (!drawn || !file.finish()) {
    return fail(messages::cannot_write);
  }
  return exit_success;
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

  const std::string bmp_name = bmp_file_name(map_argument);
  const ScaleEntry* entry = find_scale(scale);
  if (entry != nullptr && draws_in_file_order(*entry)) {
    if (const std::optional<int> status = draw_into_file(*entry, map, loaded.identity, bmp_name)) {
      return *status;
    }
  }

  Image image;
  switch (render_image(scale, map, tables, image)) {
    case RenderStatus::rendered:
    case RenderStatus::no_such_scale:  // a 0 x 0 image: the picture is its headers alone
      break;
    case RenderStatus::out_of_memory:
      return fail(messages::out_of_memory);
  }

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
