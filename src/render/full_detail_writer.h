// The unit writer of full detail (scale 5): every tile pixel becomes one picture pixel.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "mapfile/pixel_byte.h"

namespace zonepix {

// Draws each tile as stored, row 0 at the top and column 0 at the left. The 256 tiles are
// decoded once, into 24 KiB that stay in the first-level cache; drawing a tile row is then a
// copy of 12 bytes, however often the map names the tile.
class FullDetailWriter {
 public:
  explicit FullDetailWriter(const MapFile& map) {
    for (int tile = 0; tile < table_entries; ++tile) {
      for (int i = 0; i < tile_size; ++i) {
        colours_[tile][i] = pixel_colour(
            tile_pixel(map, static_cast<std::uint8_t>(tile), i / tile_width, i % tile_width));
      }
    }
  }

  template <std::size_t units>
  void operator()(std::span<const std::uint8_t, units> leaves, Rgb555* row) const {
    constexpr std::size_t width = tile_width * units;
    for (int tile_row = 0; tile_row < tile_height; ++tile_row) {
      Rgb555* out = row;
      for (const std::uint8_t leaf : leaves) {
        std::memcpy(out, &colours_[leaf][tile_row * tile_width], tile_width * sizeof(Rgb555));
        out += tile_width;
      }
      row += width;
    }
  }

 private:
  std::array<std::array<Rgb555, tile_size>, table_entries> colours_;
};

}  // namespace zonepix
