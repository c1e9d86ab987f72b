// Reduced-scale assembly: the unit writer draws one small swatch of picture for each of the
// 256 nodes of one level, and the picture is then put together from rows of those swatches.
// The reduced scales' units are single pixels or 2 x 2 pixels, best drawn many at a time.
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
#include "render/swatch_row_pairs.h"

namespace zonepix {

// The level whose nodes assemble_reduced_scale pre-draws for `entry`: the highest whose 256
// swatches take no more than 32 KiB, small enough to live on the stack and in the cache.
constexpr int swatch_level(const ScaleEntry& entry) {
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

#if ZONEPIX_SWATCH_ROW_PAIRS
// Copies the `rows` rows, 8 pixels each, of the swatches of the `count` nodes `names` (an even
// number), side by side from `out` in rows `stride` pixels apart, two swatches' rows at a time.
template <std::int32_t rows, std::int32_t stride, std::int32_t count, typename Swatches>
[[gnu::target("avx2")]] void copy_swatch_row_pairs(const Swatches& swatches,
                                                   const std::uint8_t* names, Rgb555* out) {
  constexpr std::int32_t width = 8;
  static_assert(count % 2 == 0);
  for (std::int32_t x = 0; x < count; x += 2) {
    const Rgb555* left = swatches[names[x]].data();
    const Rgb555* right = swatches[names[x + 1]].data();
    for (std::int32_t r = 0; r < rows; ++r) {
      put_row_pair(left + r * width, right + r * width, out + r * stride + x * width);
    }
  }
}
#endif

// Draws the picture of `entry` into `pixels` by way of one swatch for each node of the level
// that swatch_level picks: the unit writer draws each of the 256 once, and the picture is
// then put together from rows of them, front to back. Every pixel is written once. Swatch rows
// of 16 bytes go two at a time where `row_pairs` (see swatch_row_pairs.h).
template <ScaleEntry entry, typename Writer>
requires UnitWriter<Writer, std::size_t{1} << (swatch_level(entry) - entry.leaf_level())>
void assemble_reduced_scale(const MapFile& map, Rgb555* pixels, Writer& write_units,
                            [[maybe_unused]] bool row_pairs = swatch_row_pairs_chosen()) {
  constexpr int level = swatch_level(entry);
  constexpr std::int32_t side = std::int32_t{1} << (level - entry.leaf_level());  // in units
  constexpr std::int32_t width = entry.unit_width * side;  // of a node's swatch, in pixels
  constexpr std::int32_t height = entry.unit_height * side;
  constexpr std::int32_t across = std::int32_t{1} << (block_levels - level);  // per block

  // The swatches, each drawn by the writer in rows `width` pixels wide from the node's
  // leaves. Those are found node by node, in a table of one node's, so that the drawing needs
  // no more memory than the swatches: at these small scales a fresh page of memory costs as
  // much as drawing several thousand pixels.
  std::array<std::array<Rgb555, static_cast<std::size_t>(width) * height>, table_entries> swatches;
  for (std::size_t node = 0; node < table_entries; ++node) {
    std::array<std::uint8_t, static_cast<std::size_t>(side) * side> leaves;
    walk_detail::visit_node<level, entry.leaf_level()>(map, static_cast<std::uint8_t>(node),
                                                       leaves.data());
    for (std::int32_t unit_row = 0; unit_row < side; ++unit_row) {
      write_units(std::span<const std::uint8_t, side>(leaves.data() + unit_row * side, side),
                  swatches[node].data() + unit_row * entry.unit_height * width);
    }
  }

  // Copies the swatches of the nodes `names`, side by side across the picture: row by row, or
  // in pairs a whole swatch at a time (one name read and one address reckoned for all of a
  // swatch's rows, which measured faster than row by row there).
  constexpr std::int32_t nodes_across = grid_width * across;
  static_assert(nodes_across * width == entry.width);
  Rgb555* row = pixels;
  const auto copy_node_row = [&](const std::uint8_t* names) {
#if ZONEPIX_SWATCH_ROW_PAIRS
    if constexpr (width * sizeof(Rgb555) == 16) {
      if (row_pairs) {
        copy_swatch_row_pairs<height, entry.width, nodes_across>(swatches, names, row);
        row += height * entry.width;
        return;
      }
    }
#endif
    for (std::int32_t r = 0; r < height; ++r) {
      for (std::int32_t x = 0; x < nodes_across; ++x) {
        std::memcpy(row + x * width, swatches[names[x]].data() + r * width, width * sizeof(Rgb555));
      }
      row += entry.width;
    }
  };
  if constexpr (across == 1) {
    for (int y = 0; y < grid_height; ++y) {
      copy_node_row(grid_row(map, y).data());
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
