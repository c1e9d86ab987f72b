// Full-detail assembly: the picture put together from the leaves of each grid row, which the
// unit writer draws one row of units at a time. Full detail's writer copies its tiles from a
// table that stays in the first-level cache, so it draws straight into the picture, top row
// first into a buffer, or bottom row first straight into the rows of a picture's file.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "render/quadtree_walk.h"
#include "render/scale_table.h"

namespace zonepix {

// The leaves below each level-4 block at full detail's depth, found once per block of level 3.
template <ScaleEntry entry>
using FullDetailLeaves = NodeLeaves<block_levels - 1, entry.leaf_level()>;

// The words of one grid row of the picture of `entry`.
template <ScaleEntry entry>
inline constexpr std::size_t grid_row_pixels = std::size_t{entry.width} *
                                               static_cast<std::size_t>(entry.block_height());

// Has `write_units` draw the leaves of grid rows `first` to `last` - 1, counted in `order`,
// into `pixels`, which holds the entry.width x entry.height words of the picture: row 0 first
// with RowOrder::top_down, the bottom row first with RowOrder::bottom_up (a BMP file's order),
// which then is drawn first, so that the memory is written front to back either way. Every
// pixel of those rows is written once, and nothing else, so that separate ranges of grid rows
// can be drawn at once. The leaves of a grid row are gathered from the four children of each
// of its level-4 blocks in `below`. The writer draws in `order` too.
template <ScaleEntry entry, RowOrder order = RowOrder::top_down, typename Writer>
requires UnitWriter<Writer, std::size_t{grid_width} << entry.depth>
void assemble_grid_rows(const MapFile& map, const FullDetailLeaves<entry>& below, Rgb555* pixels,
                        Writer& write_units, int first, int last) {
  static_assert(entry.depth >= 2);
  constexpr std::int32_t side = std::int32_t{1} << entry.depth;  // units of a level-4 block
  constexpr std::int32_t half = side / 2;                        // and of a level-3 block
  constexpr std::int32_t units_across = grid_width * side;
  constexpr std::int32_t unit_row_pixels = entry.unit_height * entry.width;
  static_assert(grid_row_pixels<entry> == std::size_t{side} * unit_row_pixels);
  assert(0 <= first && first <= last && last <= grid_height);

  // Uncleared: every entry is placed before anything reads it.
  std::array<std::uint8_t, units_across * side> leaves;
  Rgb555* row = pixels + static_cast<std::size_t>(first) * grid_row_pixels<entry>;
  constexpr bool bottom_up = order == RowOrder::bottom_up;
  for (int grid_row = first; grid_row < last; ++grid_row) {
    const int y = bottom_up ? grid_height - 1 - grid_row : grid_row;
    for (int x = 0; x < grid_width; ++x) {
      for (int child = 0; child < block_children; ++child) {
        const auto& square =
            below.nodes[block_child(map, block_levels, grid_block(map, x, y), child)];
        const std::int32_t corner =
            (child / 2) * half * units_across + x * side + (child % 2) * half;
        for (std::int32_t r = 0; r < half; ++r) {
          std::memcpy(&leaves[static_cast<std::size_t>(corner + r * units_across)],
                      &square[static_cast<std::size_t>(r * half)], half);
        }
      }
    }
    for (std::int32_t step = 0; step < side; ++step) {
      const std::int32_t unit_row = bottom_up ? side - 1 - step : step;
      write_units(std::span<const std::uint8_t, units_across>(
                      leaves.data() + unit_row * units_across, units_across),
                  row);
      row += unit_row_pixels;
    }
  }
  assert(row == pixels + static_cast<std::size_t>(last) * grid_row_pixels<entry>);
}

// Visits every leaf of the map once and has `write_units` draw them all into `pixels`, grid
// row after grid row, as assemble_grid_rows does.
template <ScaleEntry entry, RowOrder order = RowOrder::top_down, typename Writer>
requires UnitWriter<Writer, std::size_t{grid_width} << entry.depth>
void assemble_full_detail(const MapFile& map, Rgb555* pixels, Writer& write_units) {
  const FullDetailLeaves<entry> below(map);
  assemble_grid_rows<entry, order>(map, below, pixels, write_units, 0, grid_height);
}

}  // namespace zonepix
