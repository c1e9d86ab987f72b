// The unit writers of the reduced scales, which copy averages from the colour pyramid.
#pragma once

#include <cstdint>
#include <span>

#include "common/rgb555.h"
#include "render/colour_tables.h"

namespace zonepix {

// Scales 1 to 4: one pixel per leaf, the leaf's entry in one level colour table.
struct LevelColourWriter {
  const ColourTable& colours;

  template <std::size_t units>
  void operator()(std::span<const std::uint8_t, units> leaves, Rgb555* row) const {
    for (const std::uint8_t leaf : leaves) {
      *row++ = colours[leaf];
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
      const auto& quadrants = tables.quadrants[leaf];
      upper[0] = quadrants[0];
      upper[1] = quadrants[1];
      lower[0] = quadrants[2];
      lower[1] = quadrants[3];
      upper += 2;
      lower += 2;
    }
  }
};

}  // namespace zonepix
