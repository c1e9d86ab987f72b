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
#include "render/quadtree_walk.h"
#include "render/tile_row_vectors.h"

namespace zonepix {

// Draws each tile as stored, row 0 at the top and column 0 at the left, into a picture whose
// rows lie in `order` (a picture buffer's, or a BMP file's bottom row first). The 256 tiles
// are decoded once, into 32 KiB that stay in the nearest caches, however often the map names
// a tile: each tile row of 6 words is kept in 8, the last two zero, so that a row is one
// aligned 16-byte load and a tile's rows lie at a fixed step.
//
// Drawing a full-detail picture is almost all moving words from that table into fresh pages
// of the picture. Where tile_row_vectors.h chooses its registers, the writer takes four tiles
// side by side at a time and puts each of their 8 rows (48 bytes) together in three of them:
// the four tiles are looked up once for all 8 rows, every store is a whole 16 bytes (aligned in
// a picture buffer, 6 bytes past it in a file's rows after the 54-byte header), and the lines a
// little ahead on each of the 8 picture rows are asked for early, so that the stores do not
// wait for them. Elsewhere each tile row is copied as 12 bytes, one picture row after another.
template <RowOrder order = RowOrder::top_down>
class FullDetailWriter {
 public:
  // `vectors` asks for the registers; without them (see tile_row_vectors.h) it has no effect.
  explicit FullDetailWriter(const MapFile& map, bool vectors = vector_rows_chosen())
      : vectors_(vectors && vector_rows_available) {
    colours_.fill(0);
    for (int tile = 0; tile < table_entries; ++tile) {
      for (int i = 0; i < tile_size; ++i) {
        const int row = i / tile_width;
        const int column = i % tile_width;
        colours_[static_cast<std::size_t>(tile * stored_tile + row * stored_row + column)] =
            pixel_colour(tile_pixel(map, static_cast<std::uint8_t>(tile), row, column));
      }
    }
  }

  template <std::size_t units>
  void operator()(std::span<const std::uint8_t, units> leaves, Rgb555* row) const {
    if (vectors_) {
      draw_by_vectors(leaves, row);
    } else {
      copy_tile_rows(leaves, row);
    }
  }

 private:
  // How far ahead of the stores on each picture row its line is asked for, in words: 512
  // bytes, 8 lines. 256 bytes did as well; 1 KiB and more ahead did less well.
  static constexpr std::size_t store_lead = 256;

  // Words of one tile row and of one tile in colours_.
  static constexpr int stored_row = 8;
  static constexpr int stored_tile = stored_row * tile_height;

  const Rgb555* tile_at(std::uint8_t leaf) const {
    return &colours_[std::size_t{leaf} * stored_tile];
  }

  // The tile row drawn on the `step`th picture row of a unit in memory.
  static constexpr int tile_row_at(int step) {
    return order == RowOrder::bottom_up ? tile_height - 1 - step : step;
  }

  // The units' rows, one picture row after another, 12 bytes per tile row.
  template <std::size_t units>
  void copy_tile_rows(std::span<const std::uint8_t, units> leaves, Rgb555* row) const {
    for (int step = 0; step < tile_height; ++step) {
      const int tile_row = tile_row_at(step);
      for (const std::uint8_t leaf : leaves) {
        std::memcpy(row, tile_at(leaf) + tile_row * stored_row, tile_width * sizeof(Rgb555));
        row += tile_width;
      }
    }
  }

  // Four units at a time, all 8 of their rows.
  template <std::size_t units>
  void draw_by_vectors(std::span<const std::uint8_t, units> leaves, Rgb555* row) const {
    static_assert(units % 4 == 0);
    constexpr std::size_t picture_width = tile_width * units;
    for (std::size_t i = 0; i < units; i += 4) {
      const Rgb555* a = tile_at(leaves[i]);
      const Rgb555* b = tile_at(leaves[i + 1]);
      const Rgb555* c = tile_at(leaves[i + 2]);
      const Rgb555* d = tile_at(leaves[i + 3]);
      Rgb555* out = row + i * tile_width;
      for (int step = 0; step < tile_height; ++step) {
        ask_for_line(out, step * picture_width + store_lead);
      }
      for (int step = 0; step < tile_height; ++step) {
        const int at = tile_row_at(step) * stored_row;
        put_four_tile_rows(a + at, b + at, c + at, d + at, out);
        out += picture_width;
      }
    }
  }

  // Tile t's row r at t * stored_tile + r * stored_row, the two words after it zero.
  alignas(64) std::array<Rgb555, table_entries * stored_tile> colours_;
  bool vectors_;
};

}  // namespace zonepix
