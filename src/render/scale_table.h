// The six scales: how large each picture is and how deep its quadtree walk goes.
#pragma once

#include <array>
#include <cstdint>

#include "mapfile/map_file.h"

namespace zonepix {

// One scale. The walk goes `depth` child steps below every level-4 block and draws each node
// it reaches there (the leaf) as a unit of unit_width x unit_height pixels.
struct ScaleEntry {
  int scale;
  std::int32_t width;
  std::int32_t height;
  int depth;
  std::int32_t unit_width;
  std::int32_t unit_height;

  // A level-4 block becomes (unit size x 2^depth) pixels in each direction.
  constexpr std::int32_t block_width() const { return unit_width << depth; }
  constexpr std::int32_t block_height() const { return unit_height << depth; }
};

inline constexpr std::array<ScaleEntry, 6> scale_table = {{
    {1, 128, 128, 1, 1, 1},    // a pixel per level-3 block
    {2, 256, 256, 2, 1, 1},    // a pixel per level-2 block
    {3, 512, 512, 3, 1, 1},    // a pixel per level-1 block
    {4, 1024, 1024, 4, 1, 1},  // a pixel per tile
    {5, 6144, 8192, 4, 6, 8},  // full detail: a pixel per tile pixel
    {6, 2048, 2048, 4, 2, 2},  // 2 x 2 pixels per tile, one per quarter
}};

constexpr bool scale_table_is_consistent() {
  for (std::size_t i = 0; i < scale_table.size(); ++i) {
    const ScaleEntry& entry = scale_table[i];
    if (entry.scale != static_cast<int>(i) + 1 || entry.width != grid_width * entry.block_width() ||
        entry.height != grid_height * entry.block_height() || entry.width % 2 != 0) {
      return false;
    }
  }
  return true;
}
static_assert(scale_table_is_consistent());

// The entry of `scale`, or null for a number that is no scale (anything but 1 to 6).
constexpr const ScaleEntry* find_scale(int scale) {
  return scale >= 1 && scale <= static_cast<int>(scale_table.size()) ? &scale_table[scale - 1]
                                                                     : nullptr;
}

}  // namespace zonepix
