// The six scales: how large each picture is, how deep its quadtree walk goes, and what draws
// the nodes the walk reaches. This table is the one place that says what a scale means.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mapfile/map_file.h"

namespace zonepix {

// What draws one leaf of the walk.
enum class UnitWriterKind {
  level_colour,  // one pixel, the leaf's entry in the level colour table of `colour_level`
  full_detail,   // the tile's own 6 x 8 pixels, each pixel byte decoded
  quadrants,     // 2 x 2 pixels, the averages of the tile's four quarters
};

// One scale. The walk goes `depth` child steps below every level-4 block and draws each node
// it reaches there (the leaf) as a unit of unit_width x unit_height pixels, with `writer`.
struct ScaleEntry {
  int scale;
  std::int32_t width;
  std::int32_t height;
  int depth;
  std::int32_t unit_width;
  std::int32_t unit_height;
  UnitWriterKind writer;
  int colour_level;  // the pyramid level a level_colour writer reads; 0 for the other writers

  // The picture's pixels, width x height.
  constexpr std::size_t pixel_count() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  // A level-4 block becomes (unit size x 2^depth) pixels in each direction.
  constexpr std::int32_t block_width() const { return unit_width << depth; }
  constexpr std::int32_t block_height() const { return unit_height << depth; }
  // The level of the leaves: 3 for the level-3 blocks one step below a level-4 block, 0 for
  // tiles.
  constexpr int leaf_level() const { return block_levels - depth; }

  constexpr bool operator==(const ScaleEntry&) const = default;
};

inline constexpr std::array<ScaleEntry, 6> scale_table = {{
    // A pixel per level-3, level-2 or level-1 block, or per tile: its average colour.
    {1, 128, 128, 1, 1, 1, UnitWriterKind::level_colour, 3},
    {2, 256, 256, 2, 1, 1, UnitWriterKind::level_colour, 2},
    {3, 512, 512, 3, 1, 1, UnitWriterKind::level_colour, 1},
    {4, 1024, 1024, 4, 1, 1, UnitWriterKind::level_colour, 0},
    // Full detail: a pixel per tile pixel.
    {5, 6144, 8192, 4, tile_width, tile_height, UnitWriterKind::full_detail, 0},
    // 2 x 2 pixels per tile, one per quarter.
    {6, 2048, 2048, 4, 2, 2, UnitWriterKind::quadrants, 0},
}};

// Each writer fits its leaves: a level colour is the leaf's own level, and the tile writers
// draw tiles in units of their own size.
constexpr bool writer_fits(const ScaleEntry& entry) {
  switch (entry.writer) {
    case UnitWriterKind::level_colour:
      return entry.colour_level == entry.leaf_level() && entry.unit_width == 1 &&
             entry.unit_height == 1;
    case UnitWriterKind::full_detail:
      return entry.leaf_level() == 0 && entry.unit_width == tile_width &&
             entry.unit_height == tile_height && entry.colour_level == 0;
    case UnitWriterKind::quadrants:
      return entry.leaf_level() == 0 && entry.unit_width == 2 && entry.unit_height == 2 &&
             entry.colour_level == 0;
  }
  return false;
}

constexpr bool scale_table_is_consistent() {
  for (std::size_t i = 0; i < scale_table.size(); ++i) {
    const ScaleEntry& entry = scale_table[i];
    if (entry.scale != static_cast<int>(i) + 1 || entry.depth < 1 || entry.depth > block_levels ||
        entry.width != grid_width * entry.block_width() ||
        entry.height != grid_height * entry.block_height() || !writer_fits(entry)) {
      return false;
    }
  }
  return true;
}
static_assert(scale_table_is_consistent());

// The scale drawn when none is given.
inline constexpr int default_scale = 4;

// The entry of `scale`, or null for a number that is no scale (anything but 1 to 6).
constexpr const ScaleEntry* find_scale(int scale) {
  return scale >= 1 && scale <= static_cast<int>(scale_table.size()) ? &scale_table[scale - 1]
                                                                     : nullptr;
}
static_assert(default_scale >= scale_table.front().scale &&
              default_scale <= scale_table.back().scale);

}  // namespace zonepix
