// The unit writer of full detail (scale 5): every tile pixel becomes one picture pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "mapfile/pixel_byte.h"
#include "render/streaming_stores.h"

namespace zonepix {

// Draws each tile as stored, row 0 at the top and column 0 at the left. The 256 tiles are
// decoded once, into 24 KiB that stay in the first-level cache, however often the map names
// a tile.
//
// A full-detail picture (96 MiB) is far larger than the caches, so an ordinary store first
// reads from memory the line that it overwrites, and drawing moves twice the picture's bytes.
// Where the processor has streaming stores, the rows of four tiles side by side (48 bytes) are
// therefore put together in three 16-byte registers and stored past the caches, which does not read
// the lines: drawing then costs about what clearing the picture with memset costs. Elsewhere,
// or for a picture that is not aligned to 16 bytes, each tile row is copied as 12 bytes.
class FullDetailWriter {
 public:
  explicit FullDetailWriter(const MapFile& map) {
    for (int tile = 0; tile < table_entries; ++tile) {
      for (int i = 0; i < tile_size; ++i) {
        colours_[static_cast<std::size_t>(tile * tile_size + i)] = pixel_colour(
            tile_pixel(map, static_cast<std::uint8_t>(tile), i / tile_width, i % tile_width));
      }
    }
    colours_[table_entries * tile_size] = 0;
    colours_[table_entries * tile_size + 1] = 0;
  }

  template <std::size_t units>
  void operator()(std::span<const std::uint8_t, units> leaves, Rgb555* row) const {
    constexpr std::size_t width = tile_width * units;
    const bool streaming = streaming_stores_available && streaming_aligned(row);
    for (int tile_row = 0; tile_row < tile_height; ++tile_row) {
      if (streaming) {
        stream_tile_row(leaves, tile_row, row);
      } else {
        copy_tile_row(leaves, tile_row, row);
      }
      row += width;
    }
  }

  // Called once the picture is drawn: orders the stores that bypassed the caches before
  // anything that follows, such as handing the picture to the system to write.
  static void finish() { finish_streaming_stores(); }

 private:
  template <std::size_t units>
  void copy_tile_row(std::span<const std::uint8_t, units> leaves, int tile_row, Rgb555* out) const {
    for (const std::uint8_t leaf : leaves) {
      std::memcpy(out, &colours_[std::size_t{leaf} * tile_size + tile_row * tile_width],
                  tile_width * sizeof(Rgb555));
      out += tile_width;
    }
  }

  template <std::size_t units>
  void stream_tile_row(std::span<const std::uint8_t, units> leaves, int tile_row,
                       Rgb555* out) const {
    static_assert(units % 4 == 0);
    for (std::size_t i = 0; i < units; i += 4) {
      stream_four_tile_rows(tile_row_at(leaves[i], tile_row), tile_row_at(leaves[i + 1], tile_row),
                            tile_row_at(leaves[i + 2], tile_row),
                            tile_row_at(leaves[i + 3], tile_row), out);
      out += 4 * tile_width;
    }
  }

  const Rgb555* tile_row_at(std::uint8_t leaf, int tile_row) const {
    return &colours_[std::size_t{leaf} * tile_size + tile_row * tile_width];
  }

  // Tile t's pixel i at t * tile_size + i, and two words more, so that the last row of the
  // last tile can be read 16 bytes at a time.
  std::array<Rgb555, table_entries * tile_size + 2> colours_;
};

}  // namespace zonepix
