// The unit writers of the reduced scales, which copy averages from the colour pyramid.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/rgb555.h"
#include "render/colour_tables.h"

namespace zonepix {

// Scales 1 to 4: one pixel per leaf, the leaf's entry in one level colour table.
struct LevelColourWriter {
  const ColourTable& colours;

  template <std::size_t units>
  void operator()(std::span<const std::uint8_t, units> leaves, Rgb555* row) const {
    // Eight lookups (fewer in a row of fewer units) into a local group, then one copy: the
    // picture's stores then cannot be taken for writes into the table or the leaves, and the loads
    // go ahead unhindered.
    constexpr std::size_t group = units < 8 ? units : 8;
    static_assert(units % group == 0);
    for (std::size_t i = 0; i < units; i += group) {
      std::array<Rgb555, group> words;
      for (std::size_t k = 0; k < group; ++k) {
        words[k] = colours[leaves[i + k]];
      }
      std::memcpy(row + i, words.data(), sizeof words);
    }
  }
};

// Scale 6: 2 x 2 pixels per tile, each the average of the quarter of the tile it stands in:
// quadrants 0 and 1 on the upper row, 2 and 3 on the lower.
struct QuadrantWriter {
  const ColourTables& tables;

  template <std::size_t units>
  void operator()(std::span<const std::uint8_t, units> leaves, Rgb555* row) const {
    constexpr std::size_t width = 2 * units;
    Rgb555* upper = row;
    Rgb555* lower = row + width;
    for (const std::uint8_t leaf : leaves) {
      // All four words are read before any is written, as with the level colours.
      std::array<Rgb555, tile_quadrants> quadrants;
      std::memcpy(quadrants.data(), tables.quadrants[leaf].data(), sizeof quadrants);
      std::memcpy(upper, &quadrants[0], 2 * sizeof(Rgb555));
      std::memcpy(lower, &quadrants[2], 2 * sizeof(Rgb555));
      upper += 2;
      lower += 2;
    }
  }
};

}  // namespace zonepix
