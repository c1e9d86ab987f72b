// The tile pixel byte and its colour.
//
// A pixel byte holds three 2-bit channel indices; bits 0 and 7 take part in nothing:
//
//   bit   7        6-5      4-3     2-1      0
//         ignored  green    red     blue     ignored
//
// Each index picks one of four intensities on the 0-31 scale of Rgb555. The lowest level of
// every channel is 4, so no pixel byte is black, and only red reaches 31.
#pragma once

#include <array>
#include <cstdint>

#include "common/rgb555.h"

namespace zonepix {

inline constexpr std::array<std::int32_t, 4> red_levels = {4, 15, 24, 31};
inline constexpr std::array<std::int32_t, 4> green_levels = {4, 15, 24, 28};
inline constexpr std::array<std::int32_t, 4> blue_levels = {4, 15, 24, 29};

struct ChannelLevels {
  std::int32_t red;
  std::int32_t green;
  std::int32_t blue;
};

constexpr ChannelLevels pixel_levels(std::uint8_t pixel) {
  return {red_levels[(pixel >> 3) & 3], green_levels[(pixel >> 5) & 3],
          blue_levels[(pixel >> 1) & 3]};
}

// The levels go straight into the word's fields; each is below 32, so none needs masking.
constexpr Rgb555 pixel_colour(std::uint8_t pixel) {
  const ChannelLevels levels = pixel_levels(pixel);
  return make_rgb555(levels.red, levels.green, levels.blue);
}

}  // namespace zonepix
