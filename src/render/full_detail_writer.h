// The unit writer of full detail (scale 5): every tile pixel becomes one picture pixel.
#pragma once

#include <cstdint>

#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "mapfile/pixel_byte.h"
#include "render/scale_table.h"

namespace zonepix {

inline constexpr ScaleEntry full_detail_scale = scale_table[4];

// Draws a tile as stored, row 0 at the top and column 0 at the left, each pixel byte through
// its channel levels.
struct FullDetailWriter {
  const MapFile& map;
  Rgb555* pixels;

  void operator()(std::uint8_t tile, std::int32_t& position) const {
    constexpr std::int32_t width = full_detail_scale.width;
    Rgb555* row_start = pixels + position;
    for (int row = 0; row < tile_height; ++row) {
      for (int column = 0; column < tile_width; ++column) {
        row_start[column] = pixel_colour(tile_pixel(map, tile, row, column));
      }
      row_start += width;
    }
    position += tile_width;
  }
};

}  // namespace zonepix
