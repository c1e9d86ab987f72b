// The quadtree walk that places every unit of a picture, shared by all six scales.
//
// The walk goes grid row by grid row. Within a grid row it visits every level-4 block, left
// to right, and descends each depth first through its children (top-left, top-right,
// bottom-left, bottom-right) down to the scale's depth. Each leaf it reaches is placed in a
// small table of the grid row's units, by a write position that only ever moves by fixed
// steps. The scale's unit writer then draws that table one row of units at a time, so the
// picture itself is written front to back, row after row.
//
// Drawing straight from the walk would put each unit's rows a whole picture row apart. At
// full detail a tile's 8 rows lie 12,288 bytes apart, a multiple of 4 KiB: the cache lines of
// a block's 128 rows compete for the same cache sets, and drawing costs several times more.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "render/scale_table.h"

namespace zonepix {

// A unit writer is called as write_units(leaves, row): it draws one row of units, the unit of
// leaves[i] at units' width x i pixels from `row`, which is the first pixel of the top picture
// row that the units cover. The walk is a template over the writer so that the call inlines.

namespace walk_detail {

// Visits a node `steps` child steps below a level-4 block. `position` indexes the table of
// leaves, (64 << depth) units wide, at the node's top-left unit; the visit leaves it one past
// the node's top-right unit on the node's top row. The leaves themselves are placed by their
// parent, one step above them.
template <int depth, int steps>
inline void visit(const MapFile& map, std::uint8_t node, std::int32_t& position,
                  std::uint8_t* leaves) {
  static_assert(steps < depth);
  if constexpr (steps == depth - 1) {
    // The node's four children are its leaves, and they lie side by side in its block table
    // entry in the order top-left, top-right, bottom-left, bottom-right: the upper two go to
    // this row of the table and the lower two to the next, two bytes each. Reading all four
    // before storing any keeps the stores from holding the load back.
    constexpr std::int32_t row_width = grid_width << depth;
    std::array<std::uint8_t, block_children> children;
    std::memcpy(children.data(),
                &map.bytes[block_tables_offset + (block_levels - steps - 1) * block_table_size +
                           std::size_t{node} * block_children],
                children.size());
    std::memcpy(leaves + position, children.data(), 2);
    std::memcpy(leaves + position + row_width, children.data() + 2, 2);
    position += 2;
  } else {
    constexpr int level = block_levels - steps;
    constexpr std::int32_t row_width = grid_width << depth;
    constexpr std::int32_t child_size = 1 << (depth - steps - 1);  // in units, either way
    // From one past the right-hand child's top-right unit to the top-left unit of the child
    // below the left-hand one.
    constexpr std::int32_t next_child_row = child_size * row_width - 2 * child_size;

    visit<depth, steps + 1>(map, block_child(map, level, node, 0), position, leaves);
    visit<depth, steps + 1>(map, block_child(map, level, node, 1), position, leaves);
    position += next_child_row;
    visit<depth, steps + 1>(map, block_child(map, level, node, 2), position, leaves);
    visit<depth, steps + 1>(map, block_child(map, level, node, 3), position, leaves);
    // Back up from the bottom children's row to the node's top row, one past its right edge.
    position -= child_size * row_width;
  }
}

// One level-4 block and everything below it. Kept out of line: inlined into the loop over a
// grid row, the unrolled walk only grows the code, and compilers spend minutes on it.
template <int depth>
[[gnu::noinline]] std::int32_t visit_block(const MapFile& map, std::uint8_t block,
                                           std::int32_t position, std::uint8_t* leaves) {
  // A local the byte stores cannot alias, so that it stays in a register.
  std::int32_t local = position;
  visit<depth, 0>(map, block, local, leaves);
  return local;
}

}  // namespace walk_detail

// Visits every leaf of the map once and has `write_units` draw them all into `pixels`, which
// holds the entry.width x entry.height words of the picture. Every pixel is written once.
template <ScaleEntry entry, typename UnitWriter>
void walk_quadtree(const MapFile& map, Rgb555* pixels, UnitWriter& write_units) {
  constexpr std::int32_t units_across = grid_width << entry.depth;
  constexpr std::int32_t unit_rows = 1 << entry.depth;  // in one grid row
  constexpr std::int32_t unit_row_pixels = entry.unit_height * entry.width;

  // Uncleared: the walk places a leaf in every entry before anything reads it.
  std::array<std::uint8_t, units_across * unit_rows> leaves;
  Rgb555* row = pixels;
  for (int y = 0; y < grid_height; ++y) {
    std::int32_t position = 0;
    for (int x = 0; x < grid_width; ++x) {
      position = walk_detail::visit_block<entry.depth>(map, grid_block(map, x, y), position,
                                                       leaves.data());
    }
    // The last block of the grid row ends one past the end of the table's first row.
    assert(position == units_across);
    for (std::int32_t unit_row = 0; unit_row < unit_rows; ++unit_row) {
      write_units(std::span<const std::uint8_t, units_across>(
                      leaves.data() + unit_row * units_across, units_across),
                  row);
      row += unit_row_pixels;
    }
  }
  assert(row == pixels + entry.width * entry.height);
}

}  // namespace zonepix
