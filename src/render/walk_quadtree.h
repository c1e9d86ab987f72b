// The quadtree walk that places every unit of a picture, shared by all six scales.
#pragma once

#include <cassert>
#include <cstdint>

#include "mapfile/map_file.h"
#include "render/scale_table.h"

namespace zonepix {

// A unit writer is called as write_unit(leaf_index, position): it draws the unit of the leaf
// with its top-left pixel at `position` (a pixel index into the picture) and leaves
// `position` advanced by the unit's width. The walk is a template over the writer so that
// the per-leaf call inlines into the walk instead of going through a pointer.

namespace walk_detail {

// Visits a node `Steps` child steps below a level-4 block, whose top-left pixel is at
// `position`, and leaves `position` one past the node's top-right pixel on its top row.
template <ScaleEntry entry, int Steps, typename UnitWriter>
inline void visit(const MapFile& map, std::uint8_t node, std::int32_t& position,
                  UnitWriter& write_unit) {
  if constexpr (Steps == entry.depth) {
    write_unit(node, position);
  } else {
    constexpr int level = block_levels - Steps;
    constexpr std::int32_t child_width = entry.unit_width << (entry.depth - Steps - 1);
    constexpr std::int32_t child_height = entry.unit_height << (entry.depth - Steps - 1);
    // From one past the right-hand child's top-right pixel to the top-left pixel of the
    // child below the left-hand one.
    constexpr std::int32_t next_child_row = child_height * entry.width - 2 * child_width;

    visit<entry, Steps + 1>(map, block_child(map, level, node, 0), position, write_unit);
    visit<entry, Steps + 1>(map, block_child(map, level, node, 1), position, write_unit);
    position += next_child_row;
    visit<entry, Steps + 1>(map, block_child(map, level, node, 2), position, write_unit);
    visit<entry, Steps + 1>(map, block_child(map, level, node, 3), position, write_unit);
    // Back up from the bottom children's row to the node's top row, one past its right edge.
    position -= child_height * entry.width;
  }
}

}  // namespace walk_detail

// Visits every leaf of the map once, grid row by grid row and depth first within a block
// (children top-left, top-right, bottom-left, bottom-right), and hands each leaf to
// `write_unit` at the position of its top-left pixel. Positions only ever move by fixed
// steps; together the units cover the picture exactly once.
template <ScaleEntry entry, typename UnitWriter>
void walk_quadtree(const MapFile& map, UnitWriter& write_unit) {
  // The last block of a grid row leaves the position at the start of the image row below
  // that grid row's first image row; this brings it down to the next grid row.
  constexpr std::int32_t next_grid_row = (entry.block_height() - 1) * entry.width;

  std::int32_t position = 0;
  for (int y = 0; y < grid_height; ++y) {
    for (int x = 0; x < grid_width; ++x) {
      walk_detail::visit<entry, 0>(map, grid_block(map, x, y), position, write_unit);
    }
    position += next_grid_row;
  }
  assert(position == entry.width * entry.height);
}

}  // namespace zonepix
