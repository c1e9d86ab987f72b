// The pixel word of every picture and colour table: 5 bits each of red, green and blue.
#pragma once

#include <cstdint>

namespace zonepix {

// Red in bits 10-14, green in bits 5-9, blue in bits 0-4; bit 15 is always 0. This is also
// the X1R5G5B5 layout that a 16-bit BMP stores, so pixels go to the file unchanged.
using Rgb555 = std::uint16_t;

inline constexpr int channel_max = 31;

// Packs three intensities of 0-31 into one word. Callers pass values that are already in
// range, so nothing is masked off here.
constexpr Rgb555 make_rgb555(int red, int green, int blue) {
  return static_cast<Rgb555>((red << 10) | (green << 5) | blue);
}

constexpr int rgb555_red(Rgb555 word) {
  return (word >> 10) & channel_max;
}
constexpr int rgb555_green(Rgb555 word) {
  return (word >> 5) & channel_max;
}
constexpr int rgb555_blue(Rgb555 word) {
  return word & channel_max;
}

}  // namespace zonepix
