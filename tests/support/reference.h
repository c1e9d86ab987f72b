// What the tool should draw and write, worked out from the map format and the BMP format
// alone, apart from the tool's own code: the one account of a picture that the tests and the
// render fuzzer check the tool against.
//
// The map file's layout: 256 tiles of 8 rows x 6 pixel bytes from offset 0, four block tables
// of 256 entries x 4 children (top-left, top-right, bottom-left, bottom-right) from 0x3000,
// the 64 x 64 grid of level-4 blocks from 0x4000, row by row, and a trailer from 0x5000 to the
// end at 22,784. A pixel byte picks one of four levels for each channel: red from bits 3-4,
// green from bits 5-6, blue from bits 1-2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zonepix::testing {

inline constexpr std::size_t map_size = 22'784;

// The offsets of the bytes of the map.
std::size_t tile_byte(int tile, int row, int column);
std::size_t child_byte(int level, int block, int child);  // levels 1 (children tiles) to 4
std::size_t grid_byte(int x, int y);

// A map's bytes: at least map_size of them.
using MapBytes = std::span<const std::uint8_t>;

// The red, green and blue levels of one pixel, or their sums over many.
struct Levels {
  int red = 0;
  int green = 0;
  int blue = 0;

  Levels& operator+=(const Levels& other);
};

// The channel levels of a pixel byte: red 4, 15, 24, 31; green 4, 15, 24, 28; blue 4, 15, 24,
// 29.
Levels channel_levels(std::uint8_t pixel_byte);

// The word of the truncated means of `sums` over `count` pixels: red in bits 10-14, green in
// bits 5-9, blue in bits 0-4. With a count of 1, the word of one pixel's levels.
std::uint16_t mean_word(const Levels& sums, int count);

// The node under unit (unit_x, unit_y) of a picture whose walk goes `depth` child steps below
// the level-4 blocks: the grid entry, then at each step the child in whose quarter the unit
// lies. A block of level 4 - depth, or a tile for a depth of 4.
int leaf_at(MapBytes map, int depth, int unit_x, int unit_y);

// Full-detail pixel (x, y) of 6,144 x 8,192 by the six-step lookup: the grid entry, the child
// in whose quarter the pixel lies at each of the four block levels, then the tile's pixel byte.
Levels full_detail_levels(MapBytes map, int x, int y);

// The rows [top, top + rows) and columns [left, left + columns) of a tile.
struct TileArea {
  int top = 0;
  int rows = 8;
  int left = 0;
  int columns = 6;
};

// The channel sums over `area` of every tile below entry `node` of `level` (0 for a tile
// itself), by descending to the pixels.
Levels sums_below(MapBytes map, int level, int node, const TileArea& area = {});

// One of the six scales, as the format describes it. Every pixel of a scale is the truncated
// mean of the area_width() x area_height() full-detail pixels it stands for.
enum class Source {
  level_colour,  // one pixel per node of level 4 - depth
  tile_pixel,    // full detail
  quadrant,      // 2 x 2 pixels per tile
};
struct Scale {
  int number;
  int width;
  int height;
  int depth;  // child steps from a level-4 block to the node that a unit stands for
  Source source;

  int area_width() const { return 6'144 / width; }
  int area_height() const { return 8'192 / height; }
  int level() const { return 4 - depth; }  // of the nodes that level-colour pixels stand for
  int pixel_count() const { return width * height; }
};
inline constexpr std::array<Scale, 6> scales = {{{1, 128, 128, 1, Source::level_colour},
                                                 {2, 256, 256, 2, Source::level_colour},
                                                 {3, 512, 512, 3, Source::level_colour},
                                                 {4, 1024, 1024, 4, Source::level_colour},
                                                 {5, 6144, 8192, 4, Source::tile_pixel},
                                                 {6, 2048, 2048, 4, Source::quadrant}}};
// The scale of `number`, 1 to 6.
const Scale& scale_of(int number);

// A picture: width x height words, row by row from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> words;

  std::uint16_t at(int x, int y) const {
    return words[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)];
  }
};

// The picture whose pixel (x, y) is word_at(x, y).
template <typename WordAt>
Picture make_picture(int width, int height, WordAt word_at) {
  Picture picture{width, height, {}};
  picture.words.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.words.push_back(static_cast<std::uint16_t>(word_at(x, y)));
    }
  }
  return picture;
}

// Pixel (x, y) of `scale` straight from the map: the mean over its area of the full-detail
// pixels that the lookup gives.
std::uint16_t expected_word(MapBytes map, const Scale& scale, int x, int y);

// The whole full-detail picture of a map, by the lookup.
Picture full_detail_picture(MapBytes map);

// The picture of `scale` from the full-detail picture `full`: each pixel the mean over its
// area. Full detail itself for scale 5.
Picture reduced_picture(const Picture& full, const Scale& scale);

// The 54 bytes of headers of a 16-bit BMP of `width` x `height` pixels, field by field.
std::vector<std::uint8_t> bmp_headers(int width, int height);

// The whole BMP file of `picture`: the headers, then the rows bottom row first, each word
// low byte first.
std::vector<std::uint8_t> bmp_of(const Picture& picture);

// The word of pixel (x, y), row 0 at the top, in `file`, the BMP of a `width` x `height`
// picture: its rows are stored bottom row first after the headers, each word low byte first.
std::uint16_t bmp_word(const std::vector<std::uint8_t>& file, int width, int height, int x, int y);

// The whole BMP of a `width` x `height` picture whose every pixel is `word`.
std::vector<std::uint8_t> uniform_bmp(int width, int height, std::uint16_t word);

// Where `file` first differs from the BMP of `picture`, in words ("the headers differ", "pixel
// 3,7 is 0x1084, not 0x7f9d"), or empty when it is that file byte for byte.
std::string bmp_difference(const std::vector<std::uint8_t>& file, const Picture& picture);
// The same for the picture whose pixel (x, y) is word_at(x, y).
template <typename WordAt>
std::string bmp_difference(const std::vector<std::uint8_t>& file, int width, int height,
                           WordAt word_at) {
  return bmp_difference(file, make_picture(width, height, word_at));
}

}  // namespace zonepix::testing
