// The unit writers of the reduced scales, which copy averages from the colour pyramid.
#pragma once

#include <cstdint>

#include "common/rgb555.h"
#include "render/colour_tables.h"

namespace zonepix {

// Scales 1 to 4: one pixel per leaf, the leaf's entry in one level colour table.
struct LevelColourWriter {
  const ColourTable& colours;
  Rgb555* pixels;

  void operator()(std::uint8_t leaf, std::int32_t& position) const {
    pixels[position] = colours[leaf];
    position += 1;
  }
};

// Scale 6: 2 x 2 pixels per tile, each the average of the quarter of the tile it stands in.
template <std::int32_t image_width>
struct QuadrantWriter {
  const ColourTables& tables;
  Rgb555* pixels;

  void operator()(std::uint8_t tile, std::int32_t& position) const {
    const auto& quadrants = tables.quadrants[tile];
    Rgb555* top_left = pixels + position;
    top_left[0] = quadrants[0];
    top_left[1] = quadrants[1];
    top_left[image_width] = quadrants[2];
    top_left[image_width + 1] = quadrants[3];
    position += 2;
  }
};

}  // namespace zonepix
