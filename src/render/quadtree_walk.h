// The quadtree walk that finds the leaves below every node, shared by all six scales.
//
// Every level-4 block, wherever the grid names it, expands to the same leaves. So the walk
// is made once for each of the 256 entries of a block table, not once for each of the 4,096
// grid entries: `NodeLeaves` walks every node of one level down to the scale's leaves, depth
// first through the children (top-left, top-right, bottom-left, bottom-right), placing each
// leaf in the node's own square by a write position that only ever moves by fixed steps.
// The picture is then put together from those squares, grid row by grid row and picture row
// after picture row, so that it is written front to back: at full detail by
// `assemble_full_detail` (render/full_detail_assembly.h), at the reduced scales by
// `assemble_reduced_scale` (render/reduced_scale_assembly.h).
//
// Drawing straight from a walk over the whole picture would put each unit's rows a whole
// picture row apart. At full detail a tile's 8 rows lie 12,288 bytes apart, a multiple of
// 4 KiB: the cache lines of a block's 128 rows compete for the same cache sets, and drawing
// costs several times more.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/rgb555.h"
#include "mapfile/map_file.h"

namespace zonepix {

// The order of a picture's rows in memory: row 0 (the top) first, as a picture buffer holds
// them, or the bottom row first, as a BMP file stores them.
enum class RowOrder { top_down, bottom_up };

// A unit writer draws one row of `units` units: write_units(leaves, row) draws the unit of
// leaves[i] at unit width x i pixels from `row`, which is the first pixel of the picture row
// that the units cover and that comes first in memory (their top row, or their bottom row in
// a picture stored bottom row first), in a picture exactly as wide as those units. The
// assemblies are templates over the writer so that the call inlines.
template <typename Writer, std::size_t units>
concept UnitWriter = requires(Writer& write_units, std::span<const std::uint8_t, units> leaves,
                              Rgb555* row) {
  write_units(leaves, row);
};

namespace walk_detail {

// Visits a node of `level`, which lies above `leaf_level`. `position` indexes a table of
// leaves `row_width` units wide at the node's top-left unit; the visit leaves it one past the
// node's top-right unit on the node's top row. The leaves themselves are placed by their
// parent, one step above them.
template <int level, int leaf_level, std::int32_t row_width>
inline void visit(const MapFile& map, std::uint8_t node, std::int32_t& position,
                  std::uint8_t* leaves) {
  static_assert(level > leaf_level);
  if constexpr (level == leaf_level + 1) {
    // The node's four children are its leaves, and they lie side by side in its block table
    // entry in the order top-left, top-right, bottom-left, bottom-right: the upper two go to
    // this row of the table and the lower two to the next, two bytes each. Reading all four
    // before storing any keeps the stores from holding the load back.
    std::array<std::uint8_t, block_children> children;
    std::memcpy(children.data(), block_entry(map, level, node).data(), children.size());
    std::memcpy(leaves + position, children.data(), 2);
    std::memcpy(leaves + position + row_width, children.data() + 2, 2);
    position += 2;
  } else {
    constexpr std::int32_t child_size = 1 << (level - leaf_level - 1);  // in units, either way
    // From one past the right-hand child's top-right unit to the top-left unit of the child
    // below the left-hand one.
    constexpr std::int32_t next_child_row = child_size * row_width - 2 * child_size;

    visit<level - 1, leaf_level, row_width>(map, block_child(map, level, node, 0), position,
                                            leaves);
    visit<level - 1, leaf_level, row_width>(map, block_child(map, level, node, 1), position,
                                            leaves);
    position += next_child_row;
    visit<level - 1, leaf_level, row_width>(map, block_child(map, level, node, 2), position,
                                            leaves);
    visit<level - 1, leaf_level, row_width>(map, block_child(map, level, node, 3), position,
                                            leaves);
    // Back up from the bottom children's row to the node's top row, one past its right edge.
    position -= child_size * row_width;
  }
}

// One node and everything below it down to the leaves, into the node's own square. Kept out
// of line: inlined into the loop over the nodes, the unrolled walk only grows the code, and
// compilers spend minutes on it.
template <int level, int leaf_level>
[[gnu::noinline]] void visit_node(const MapFile& map, std::uint8_t node, std::uint8_t* leaves) {
  constexpr std::int32_t side = std::int32_t{1} << (level - leaf_level);
  // A local the byte stores cannot alias, so that it stays in a register.
  std::int32_t position = 0;
  visit<level, leaf_level, side>(map, node, position, leaves);
  assert(position == side);
}

}  // namespace walk_detail

// For each of the 256 nodes of `level`, the nodes of `leaf_level` below it: a square of
// side x side of them, row by row, as they lie in the picture.
template <int level, int leaf_level>
struct NodeLeaves {
  static constexpr std::int32_t side = std::int32_t{1} << (level - leaf_level);
  std::array<std::array<std::uint8_t, side * side>, table_entries> nodes;

  explicit NodeLeaves(const MapFile& map) {
    for (int node = 0; node < table_entries; ++node) {
      walk_detail::visit_node<level, leaf_level>(map, static_cast<std::uint8_t>(node),
                                                 nodes[static_cast<std::size_t>(node)].data());
    }
  }
};

}  // namespace zonepix
