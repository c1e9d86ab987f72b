/*
 * Works out expected pictures and BMP files from a map's bytes by plain lookups and sums. The
 * offset functions turn tile, block and grid coordinates into byte positions; the walks chain them
 * from a grid entry through levels 4 to 1 down to a tile, whose pixel byte becomes channel levels.
 * Levels are summed over an area and divided once into a word, and words fill a picture, which is
 * written as a BMP or compared with one. No state is kept between calls.
 */
#include "support/reference.h"

#include <algorithm>
#include <cassert>
#include <sstream>

namespace zonepix::testing {
namespace {

constexpr std::size_t block_tables_start = 0x3000;
constexpr std::size_t block_table_size = 0x400;
constexpr std::size_t grid_start = 0x4000;

void put_u16(std::vector<std::uint8_t>& file, unsigned value) {
  file.push_back(static_cast<std::uint8_t>(value));
  file.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Low half first, so 0x12345678 is stored as 78 56 34 12.
void put_u32(std::vector<std::uint8_t>& file, std::uint32_t value) {
  put_u16(file, value & 0xFFFF);
  put_u16(file, value >> 16);
}

// The truncated mean of the full-detail levels over `width` x `height` pixels from (left,
// top), each pixel's levels from `levels_at`.
template <typename LevelsAt>
std::uint16_t area_mean(int left, int top, int width, int height, LevelsAt levels_at) {
  Levels sums;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      sums += levels_at(x, y);
    }
  }
  // Dividing once, after the whole sum, keeps the truncation to a single step; means of means
  // could come out lower.
  return mean_word(sums, width * height);
}

// Undoes mean_word for one pixel: 0x1084 gives 4, 4, 4. Bit 15 is ignored.
Levels levels_of_word(std::uint16_t word) {
  return {word >> 10 & 31, word >> 5 & 31, word & 31};
}

}  // namespace

std::size_t tile_byte(int tile, int row, int column) {
  return static_cast<std::size_t>(48 * tile + 6 * row + column);
}
// Level 1's table comes first. Level 4, block 2, child 3 is at 0x3000 + 0xC00 + 11 = 0x3C0B.
std::size_t child_byte(int level, int block, int child) {
  return block_tables_start + block_table_size * static_cast<std::size_t>(level - 1) +
         static_cast<std::size_t>(4 * block + child);
}
std::size_t grid_byte(int x, int y) {
  return grid_start + static_cast<std::size_t>(64 * y + x);
}

Levels& Levels::operator+=(const Levels& other) {
  red += other.red;
  green += other.green;
  blue += other.blue;
  return *this;
}

// Bits 0 and 7 play no part. For 0x46 the indices are red 0, green 2 and blue 3, giving levels 4,
// 24 and 29.
Levels channel_levels(std::uint8_t pixel_byte) {
  static constexpr int red[4] = {4, 15, 24, 31};
  static constexpr int green[4] = {4, 15, 24, 28};
  static constexpr int blue[4] = {4, 15, 24, 29};
  return {red[pixel_byte >> 3 & 3], green[pixel_byte >> 5 & 3], blue[pixel_byte >> 1 & 3]};
}

// Each mean must fit five bits or it would spill into the next channel; levels of at most 31
// ensure that. `count` must not be zero.
std::uint16_t mean_word(const Levels& sums, int count) {
  return static_cast<std::uint16_t>((sums.red / count) << 10 | (sums.green / count) << 5 |
                                    sums.blue / count);
}

int leaf_at(MapBytes map, int depth, int unit_x, int unit_y) {
  int node = map[grid_byte(unit_x >> depth, unit_y >> depth)];
  // The low `depth` bits of each coordinate pick the children, highest bit first, while the table
  // level falls from 4. At depth 4, unit_x 37 starts in grid column 2, and its low bits 0101 go
  // left, right, left, right.
  for (int step = 1; step <= depth; ++step) {
    const int shift = depth - step;
    node = map[child_byte(5 - step, node, 2 * ((unit_y >> shift) & 1) + ((unit_x >> shift) & 1))];
  }
  return node;
}

Levels full_detail_levels(MapBytes map, int x, int y) {
  // A grid entry covers 96 x 128 pixels, and each step halves both sides until a 6 x 8 tile is
  // left. For x = 250: grid column 2, then right, left, left, right, and tile column 4.
  int node = map[grid_byte(x / 96, y / 128)];
  node = map[child_byte(4, node, 2 * (y % 128 / 64) + x % 96 / 48)];
  node = map[child_byte(3, node, 2 * (y % 64 / 32) + x % 48 / 24)];
  node = map[child_byte(2, node, 2 * (y % 32 / 16) + x % 24 / 12)];
  node = map[child_byte(1, node, 2 * (y % 16 / 8) + x % 12 / 6)];
  return channel_levels(map[tile_byte(node, y % 8, x % 6)]);
}

Levels sums_below(MapBytes map, int level, int node, const TileArea& area) {
  Levels sums;
  if (level == 0) {
    for (int row = area.top; row < area.top + area.rows; ++row) {
      for (int column = area.left; column < area.left + area.columns; ++column) {
        sums += channel_levels(map[tile_byte(node, row, column)]);
      }
    }
    return sums;
  }
  for (int child = 0; child < 4; ++child) {
    // `area` is passed down unchanged, so it cuts the same part out of each tile. A node that
    // appears under several children is counted each time.
    sums += sums_below(map, level - 1, map[child_byte(level, node, child)], area);
  }
  return sums;
}

const Scale& scale_of(int number) {
  assert(number >= 1 && number <= 6);
  // The table is ordered by number, so scale 1 is at index 0.
  return scales[static_cast<std::size_t>(number - 1)];
}

std::uint16_t expected_word(MapBytes map, const Scale& scale, int x, int y) {
  return area_mean(x * scale.area_width(), y * scale.area_height(), scale.area_width(),
                   scale.area_height(),
                   [&](int full_x, int full_y) { return full_detail_levels(map, full_x, full_y); });
}

Picture full_detail_picture(MapBytes map) {
  // A count of 1 packs the levels without loss, which lets reduced_picture recover them from the
  // words.
  return make_picture(6'144, 8'192,
                      [&](int x, int y) { return mean_word(full_detail_levels(map, x, y), 1); });
}

Picture reduced_picture(const Picture& full, const Scale& scale) {
  return make_picture(scale.width, scale.height, [&](int x, int y) {
    // Gives the same words as expected_word when `full` is the map's full-detail picture, but
    // without repeating the map walk for each pixel.
    return area_mean(
        x * scale.area_width(), y * scale.area_height(), scale.area_width(), scale.area_height(),
        [&](int full_x, int full_y) { return levels_of_word(full.at(full_x, full_y)); });
  });
}

std::vector<std::uint8_t> bmp_headers(int width, int height) {
  // Two bytes a pixel and no row padding: BMP rows are multiples of four bytes, which an even
  // width gives. A 128 x 128 picture has 32,768 pixel bytes and a file size of 32,822.
  const auto pixel_bytes = static_cast<std::uint32_t>(2 * width * height);
  std::vector<std::uint8_t> file = {'B', 'M'};
  put_u32(file, 54 + pixel_bytes);  // file size
  put_u32(file, 0);                 // two reserved words
  put_u32(file, 54);                // offset of the pixels
  put_u32(file, 40);                // size of the information header
  put_u32(file, static_cast<std::uint32_t>(width));
  put_u32(file, static_cast<std::uint32_t>(height));  // positive: the bottom row comes first
  put_u16(file, 1);                                   // planes
  put_u16(file, 16);                                  // bits per pixel
  // Zero compression at 16 bits means five bits per channel with red highest, the layout mean_word
  // packs.
  for (int field = 0; field < 6; ++field) {
    put_u32(file, 0);  // no compression, image size, resolutions, colours used and important
  }
  return file;
}

std::vector<std::uint8_t> bmp_of(const Picture& picture) {
  std::vector<std::uint8_t> file = bmp_headers(picture.width, picture.height);
  file.reserve(file.size() + 2 * picture.words.size());
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x) {
      put_u16(file, picture.at(x, y));
    }
  }
  return file;
}

std::uint16_t bmp_word(const std::vector<std::uint8_t>& file, int width, int height, int x, int y) {
  // Rows count up from the bottom: in a 2 x 2 picture, pixel (1, 0) is at 54 + 2 * (1 * 2 + 1) =
  // 60.
  const std::size_t at =
      54 + 2 * (static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x));
  return static_cast<std::uint16_t>(file.at(at) | file.at(at + 1) << 8);
}

std::vector<std::uint8_t> uniform_bmp(int width, int height, std::uint16_t word) {
  return bmp_of(make_picture(width, height, [&](int, int) { return word; }));
}

std::string bmp_difference(const std::vector<std::uint8_t>& file, const Picture& picture) {
  const std::vector<std::uint8_t> headers = bmp_headers(picture.width, picture.height);
  const std::size_t size = headers.size() + 2 * picture.words.size();
  std::ostringstream difference;
  // The size must be settled first, since the header comparison and the pixel loop read `file`
  // without bounds checks.
  if (file.size() != size) {
    difference << "the file has " << file.size() << " bytes, not " << size;
    return difference.str();
  }
  if (!std::equal(headers.begin(), headers.end(), file.begin())) {
    return "the headers differ";
  }
  std::size_t at = headers.size();
  // Walks in file order, so the pixel reported is the first in the file, from the lowest differing
  // row, though its y counts from the top.
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x, at += 2) {
      const unsigned word = file[at] | file[at + 1] << 8;
      const unsigned want = picture.at(x, y);
      if (word != want) {
        // The coordinates are written before std::hex, which would otherwise turn them hexadecimal
        // too.
        difference << "pixel " << x << ',' << y << " is 0x" << std::hex << word << ", not 0x"
                   << want;
        return difference.str();
      }
    }
  }
  return {};
}

}  // namespace zonepix::testing
