// Drawing a map given as bytes: the tool's own renderer, with a map and colour tables of the
// call's own, so that calls on many threads share nothing.
#include <algorithm>

#include "bmp/bmp_header.h"
#include "library/drawing.h"
#include "library/picture_access.h"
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
              "every picture drawn here is written as a BMP without fill bytes");

// The map of a caller's bytes (at least map_size of them).
MapFile copied(std::span<const std::uint8_t> bytes) {
  MapFile map;
  std::copy_n(bytes.begin(), map_file_size, map.bytes.begin());
  return map;
}

}  // namespace

Status draw_picture(const ScaleEntry& entry, const MapFile& map, Picture& picture) noexcept {
  picture = Picture();
  ColourTables tables;
  build_tables_for(entry, map, tables);
  Image image;
  // Drawing a scale of the table fails only for want of the picture's memory.
  if (render_image(entry, map, tables, image) != RenderStatus::rendered) {
    return Status::out_of_memory;
  }
  PictureAccess::adopt(image, picture);
  return Status::ok;
}

Status render(std::span<const std::uint8_t> map, int scale, Picture& picture) noexcept {
  picture = Picture();
  const ScaleEntry* entry = find_scale(scale);
  if (entry == nullptr) {
    return Status::no_such_scale;
  }
  if (map.size() < map_size) {
    return Status::short_map;
  }
  return draw_picture(*entry, copied(map), picture);
}

Status render_into(std::span<const std::uint8_t> map, int scale,
                   std::span<std::uint16_t> pixels) noexcept {
  const ScaleEntry* entry = find_scale(scale);
  if (entry == nullptr) {
    return Status::no_such_scale;
  }
  if (map.size() < map_size) {
    return Status::short_map;
  }
  if (pixels.size() != entry->pixel_count()) {
    return Status::unsupported_picture;
  }
  const MapFile copy = copied(map);
  ColourTables tables;
  build_tables_for(*entry, copy, tables);
  draw_image(*entry, copy, tables, pixels.data());
  return Status::ok;
}

}  // namespace zonepix
