// The quadtree walk that places every unit of a picture, shared by all six scales.
//
// Every level-4 block, wherever the grid names it, expands to the same leaves. So the walk
// is made once for each of the 256 entries of a block table, not once for each of the 4,096
// grid entries: `NodeLeaves` walks every node of one level down to the scale's leaves, depth
// first through the children (top-left, top-right, bottom-left, bottom-right), placing each
// leaf in the node's own square by a write position that only ever moves by fixed steps.
// The picture is then put together from those squares, grid row by grid row and picture row
// after picture row, so that it is written front to back.
//
// There are two ways to put it together. `walk_quadtree` gathers a grid row's leaves in a
// small table and has the unit writer draw that table one row of units at a time: for full
// detail, whose tiles the writer copies from a table that stays in the first-level cache.
// `draw_by_pictures` first has the unit writer draw the picture of each of the 256 nodes of
// one level, and then copies rows of those pictures: for the reduced scales, whose units are
// single pixels or 2 x 2 pixels and are best drawn many at a time.
//
// Drawing straight from a walk over the whole picture would put each unit's rows a whole
// picture row apart. At full detail a tile's 8 rows lie 12,288 bytes apart, a multiple of
// 4 KiB: the cache lines of a block's 128 rows compete for the same cache sets, and drawing
// costs several times more.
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
// leaves[i] at unit width x i pixels from `row`, which is the first pixel of the top picture
// row that the units cover, in a picture exactly as wide as those units. The walk is a
// template over the writer so that the call inlines.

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
    std::memcpy(children.data(),
                &map.bytes[block_tables_offset + (level - 1) * block_table_size +
                           std::size_t{node} * block_children],
                children.size());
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

// Visits every leaf of the map once and has `write_units` draw them all into `pixels`, which
// holds the entry.width x entry.height words of the picture. Every pixel is written once.
// The leaves of a grid row are gathered from the four children of each of its level-4
// blocks, whose leaves are found once per block of level 3.
template <ScaleEntry entry, typename UnitWriter>
void walk_quadtree(const MapFile& map, Rgb555* pixels, UnitWriter& write_units) {
  static_assert(entry.depth >= 2);
  constexpr std::int32_t side = std::int32_t{1} << entry.depth;  // units of a level-4 block
  constexpr std::int32_t half = side / 2;                        // and of a level-3 block
  constexpr std::int32_t units_across = grid_width * side;
  constexpr std::int32_t unit_row_pixels = entry.unit_height * entry.width;

  const NodeLeaves<block_levels - 1, entry.leaf_level()> below(map);
  // Uncleared: every entry is placed before anything reads it.
  std::array<std::uint8_t, units_across * side> leaves;
  Rgb555* row = pixels;
  for (int y = 0; y < grid_height; ++y) {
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
    for (std::int32_t unit_row = 0; unit_row < side; ++unit_row) {
      write_units(std::span<const std::uint8_t, units_across>(
                      leaves.data() + unit_row * units_across, units_across),
                  row);
      row += unit_row_pixels;
    }
  }
  assert(row == pixels + entry.width * entry.height);
}

// The level whose nodes draw_by_pictures pre-draws for `entry`: the highest whose 256
// pictures take no more than 32 KiB, small enough to live on the stack and in the cache.
constexpr int picture_level(const ScaleEntry& entry) {
  constexpr std::size_t most_bytes = std::size_t{32} << 10;
  int level = block_levels;
  while (level > entry.leaf_level() + 1) {
    const int steps = level - entry.leaf_level();
    const std::size_t bytes = std::size_t{table_entries} * sizeof(Rgb555) *
                              static_cast<std::size_t>(entry.unit_width << steps) *
                              static_cast<std::size_t>(entry.unit_height << steps);
    if (bytes <= most_bytes) {
      break;
    }
    --level;
  }
  return level;
}

// The same picture, drawn by way of one small picture for each node of the level that
// picture_level picks: the unit writer draws each of the 256 once, and the picture is then
// put together from rows of them, front to back.
template <ScaleEntry entry, typename UnitWriter>
void draw_by_pictures(const MapFile& map, Rgb555* pixels, UnitWriter& write_units) {
  constexpr int level = picture_level(entry);
  constexpr std::int32_t side = std::int32_t{1} << (level - entry.leaf_level());  // in units
  constexpr std::int32_t width = entry.unit_width * side;  // of a node's picture, in pixels
  constexpr std::int32_t height = entry.unit_height * side;
  constexpr std::int32_t across = std::int32_t{1} << (block_levels - level);  // per block

  // The pictures, each drawn by the writer as a picture `width` pixels wide from the node's
  // leaves. Those are found node by node, in a table of one node's, so that the drawing needs
  // no more memory than the pictures: at these small scales a fresh page of memory costs as
  // much as drawing several thousand pixels.
  std::array<std::array<Rgb555, static_cast<std::size_t>(width) * height>, table_entries> pictures;
  for (std::size_t node = 0; node < table_entries; ++node) {
    std::array<std::uint8_t, static_cast<std::size_t>(side) * side> leaves;
    walk_detail::visit_node<level, entry.leaf_level()>(map, static_cast<std::uint8_t>(node),
                                                       leaves.data());
    for (std::int32_t unit_row = 0; unit_row < side; ++unit_row) {
      write_units(std::span<const std::uint8_t, side>(leaves.data() + unit_row * side, side),
                  pictures[node].data() + unit_row * entry.unit_height * width);
    }
  }

  // Copies the pictures of the nodes `names`, side by side across the picture, row by row.
  constexpr std::int32_t nodes_across = grid_width * across;
  static_assert(nodes_across * width == entry.width);
  Rgb555* row = pixels;
  const auto copy_node_row = [&](const std::uint8_t* names) {
    for (std::int32_t r = 0; r < height; ++r) {
      for (std::int32_t x = 0; x < nodes_across; ++x) {
        std::memcpy(row + x * width, pictures[names[x]].data() + r * width, width * sizeof(Rgb555));
      }
      row += entry.width;
    }
  };
  if constexpr (across == 1) {
    for (int y = 0; y < grid_height; ++y) {
      copy_node_row(&map.bytes[grid_offset + static_cast<std::size_t>(y) * grid_width]);
    }
  } else {
    // The nodes of `level` under each level-4 block, and those of one grid row.
    const NodeLeaves<block_levels, level> below(map);
    std::array<std::uint8_t, static_cast<std::size_t>(nodes_across) * across> nodes;
    for (int y = 0; y < grid_height; ++y) {
      for (int x = 0; x < grid_width; ++x) {
        const auto& square = below.nodes[grid_block(map, x, y)];
        for (std::int32_t r = 0; r < across; ++r) {
          std::memcpy(&nodes[static_cast<std::size_t>(r * nodes_across + x * across)],
                      &square[static_cast<std::size_t>(r * across)], across);
        }
      }
      for (std::int32_t node_row = 0; node_row < across; ++node_row) {
        copy_node_row(&nodes[static_cast<std::size_t>(node_row * nodes_across)]);
      }
    }
  }
  assert(row == pixels + entry.width * entry.height);
}

}  // namespace zonepix
