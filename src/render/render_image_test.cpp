#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mapfile/pixel_byte.h"
#include "render/colour_tables.h"
#include "render/draw_image.h"
#include "render/full_detail_writer.h"
#include "render/render_image.h"
#include "render/scale_table.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

constexpr int reduced_scales[] = {1, 2, 3, 4, 6};

MapFile random_map(std::uint32_t seed) {
  MapFile map;
  const std::vector<std::uint8_t> bytes = testing::random_bytes(map_file_size, seed);
  std::copy(bytes.begin(), bytes.end(), map.bytes.begin());
  return map;
}

struct Rendered {
  std::unique_ptr<ColourTables> tables = std::make_unique<ColourTables>();
  Image image;

  Rgb555 at(int x, int y) const {
    return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                        static_cast<std::size_t>(x)];
  }
};

Rendered render(const MapFile& map, int scale) {
  Rendered result;
  build_colour_tables(map, *result.tables);
  EXPECT_EQ(render_image(scale, map, *result.tables, result.image), RenderStatus::rendered);
  return result;
}

// Pixel (x, y) of full detail by the six-step lookup: grid entry, then one child per level
// from where the pixel lies inside each block, then the tile's pixel.
Rgb555 full_detail_pixel(const MapFile& map, int x, int y) {
  std::uint8_t node = grid_block(map, x / 96, y / 128);
  node = block_child(map, 4, node, 2 * ((y % 128) / 64) + (x % 96) / 48);
  node = block_child(map, 3, node, 2 * ((y % 64) / 32) + (x % 48) / 24);
  node = block_child(map, 2, node, 2 * ((y % 32) / 16) + (x % 24) / 12);
  node = block_child(map, 1, node, 2 * ((y % 16) / 8) + (x % 12) / 6);
  return pixel_colour(tile_pixel(map, node, y % 8, x % 6));
}

// The leaf under pixel (x, y) of a reduced scale, from the unit's column and row: each bit
// of them, from the top, picks the child at one step.
std::uint8_t leaf_at(const MapFile& map, const ScaleEntry& entry, int x, int y) {
  const int unit_x = x / entry.unit_width;
  const int unit_y = y / entry.unit_height;
  std::uint8_t node = grid_block(map, unit_x >> entry.depth, unit_y >> entry.depth);
  for (int step = 1; step <= entry.depth; ++step) {
    const int shift = entry.depth - step;
    const int child = 2 * ((unit_y >> shift) & 1) + ((unit_x >> shift) & 1);
    node = block_child(map, 5 - step, node, child);
  }
  return node;
}

TEST(RenderTest, EveryPixelLiesWhereTheQuadtreePutsIt) {
  const MapFile map = random_map(21);
  enum class Source { level_colour, tile_pixel, quadrant };
  const struct {
    int scale;
    Source source;
    int level;  // of the level colour table
  } cases[] = {{1, Source::level_colour, 3}, {2, Source::level_colour, 2},
               {3, Source::level_colour, 1}, {4, Source::level_colour, 0},
               {5, Source::tile_pixel, 0},   {6, Source::quadrant, 0}};
  for (const auto& c : cases) {
    const Rendered rendered = render(map, c.scale);
    const ScaleEntry& entry = *find_scale(c.scale);
    ASSERT_EQ(rendered.image.width, entry.width);
    ASSERT_EQ(rendered.image.height, entry.height);
    for (int y = 0; y < entry.height; ++y) {
      for (int x = 0; x < entry.width; ++x) {
        Rgb555 expected = 0;
        switch (c.source) {
          case Source::tile_pixel:
            expected = full_detail_pixel(map, x, y);
            break;
          case Source::quadrant:
            expected = rendered.tables->quadrants[leaf_at(map, entry, x, y)][2 * (y % 2) + x % 2];
            break;
          case Source::level_colour:
            expected = rendered.tables->level_colours[c.level][leaf_at(map, entry, x, y)];
            break;
        }
        ASSERT_EQ(rendered.at(x, y), expected) << "scale " << c.scale << " at " << x << ',' << y;
      }
    }
  }
}

TEST(RenderTest, AllZeroMapIsOneColourAtEveryScale) {
  const MapFile map;
  for (const int scale : {1, 2, 3, 4, 5, 6}) {
    const Rendered rendered = render(map, scale);
    const Rgb555* pixels = rendered.image.pixels.get();
    EXPECT_TRUE(std::all_of(pixels, pixels + rendered.image.pixel_count(), [](Rgb555 p) {
      return p == 0x1084;
    })) << scale;
  }
}

TEST(RenderTest, FullDetailDrawsEveryTileAsStored) {
  MapFile map;
  map.bytes[0] = 0x18;  // row 0, column 0 of tile 0, the only tile the map names
  const Rendered rendered = render(map, 5);
  for (int y = 0; y < 8'192; ++y) {
    for (int x = 0; x < 6'144; ++x) {
      const Rgb555 expected = (x % 6 == 0 && y % 8 == 0) ? 0x7C84 : 0x1084;
      ASSERT_EQ(rendered.at(x, y), expected) << x << ',' << y;
    }
  }
}

// Full detail has two ways to store a tile row, one for a picture aligned to 16 bytes (every
// picture the renderer allocates) and one for any other. Both give the same picture, which
// EveryPixelLiesWhereTheQuadtreePutsIt checks pixel by pixel for the first.
TEST(RenderTest, FullDetailIsTheSameInAPictureOfAnyAlignment) {
  const MapFile map = random_map(22);
  const Rendered aligned = render(map, 5);
  std::vector<Rgb555> words(aligned.image.pixel_count() + 1);
  Rgb555* shifted = words.data() + 1;  // two bytes past an aligned block: not 16-byte aligned
  draw_image(*find_scale(5), map, *aligned.tables, shifted);
  EXPECT_TRUE(
      std::equal(shifted, shifted + aligned.image.pixel_count(), aligned.image.pixels.get()));
}

// The full-detail writer draws with 16-byte registers on some processors and by plain copies
// on the others; the renderer's tests see only the one this processor takes. Both are asked
// for here, for one row of 64 units, and each must draw every tile as stored.
TEST(RenderTest, FullDetailWriterDrawsEveryTileAsStoredEitherWay) {
  const MapFile map = random_map(23);
  constexpr std::size_t units = 64;
  constexpr int width = tile_width * units;
  std::array<std::uint8_t, units> leaves;
  for (std::size_t i = 0; i < units; ++i) {
    leaves[i] = static_cast<std::uint8_t>(37 * i + 11);
  }
  for (const bool vectors : {true, false}) {
    const FullDetailWriter writer(map, vectors);
    const ImageBuffer pixels = make_image_buffer(std::size_t{width} * tile_height);
    writer(std::span<const std::uint8_t, units>(leaves), pixels.get());
    for (int y = 0; y < tile_height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb555 expected =
            pixel_colour(tile_pixel(map, leaves[x / tile_width], y, x % tile_width));
        ASSERT_EQ(pixels[static_cast<std::size_t>(y * width + x)], expected)
            << (vectors ? "registers" : "copies") << " at " << x << ',' << y;
      }
    }
  }
}

TEST(RenderTest, TopLeftQuarterOfTheOnlyTile) {
  MapFile map;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) {
      map.bytes[static_cast<std::size_t>(row * 6 + column)] = 0x18;
    }
  }
  const Rendered scale6 = render(map, 6);
  for (int y = 0; y < 2'048; ++y) {
    for (int x = 0; x < 2'048; ++x) {
      ASSERT_EQ(scale6.at(x, y), (x % 2 == 0 && y % 2 == 0) ? 0x7C84 : 0x1084) << x << ',' << y;
    }
  }
  // Red 516 / 48 = 10.75 in the tile and in every block made of it.
  for (const int scale : {1, 2, 3, 4}) {
    const Rendered rendered = render(map, scale);
    const Rgb555* pixels = rendered.image.pixels.get();
    EXPECT_TRUE(std::all_of(pixels, pixels + rendered.image.pixel_count(), [](Rgb555 p) {
      return p == 0x2884;
    })) << scale;
  }
}

// Each field of every pixel at `scale` is the truncated mean of that field over the
// full-detail pixels it stands for.
void expect_means_of_full_detail(const Rendered& full, const Rendered& reduced, int area_width,
                                 int area_height) {
  const int count = area_width * area_height;
  for (int y = 0; y < reduced.image.height; ++y) {
    for (int x = 0; x < reduced.image.width; ++x) {
      int red = 0;
      int green = 0;
      int blue = 0;
      for (int dy = 0; dy < area_height; ++dy) {
        for (int dx = 0; dx < area_width; ++dx) {
          const Rgb555 p = full.at(area_width * x + dx, area_height * y + dy);
          red += rgb555_red(p);
          green += rgb555_green(p);
          blue += rgb555_blue(p);
        }
      }
      ASSERT_EQ(reduced.at(x, y), make_rgb555(red / count, green / count, blue / count))
          << x << ',' << y;
    }
  }
}

TEST(RenderTest, ReducedPixelsAreMeansOfTheFullDetailTheyStandFor) {
  const MapFile map = random_map(33);
  const Rendered full = render(map, 5);
  const struct {
    int scale, area_width, area_height;
  } cases[] = {{6, 3, 4}, {4, 6, 8}, {3, 12, 16}, {2, 24, 32}, {1, 48, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    expect_means_of_full_detail(full, render(map, c.scale), c.area_width, c.area_height);
  }
}

TEST(RenderTest, RecurringBlockGivesTheSamePixelsEverywhere) {
  MapFile map = random_map(44);
  // Grid entries (3, 5) and (60, 40) name the same level-4 block.
  map.bytes[grid_offset + 5 * 64 + 3] = 77;
  map.bytes[grid_offset + 40 * 64 + 60] = 77;
  for (const int scale : reduced_scales) {
    const Rendered rendered = render(map, scale);
    const ScaleEntry& entry = *find_scale(scale);
    const int block_width = entry.block_width();
    const int block_height = entry.block_height();
    for (int y = 0; y < block_height; ++y) {
      for (int x = 0; x < block_width; ++x) {
        ASSERT_EQ(rendered.at(3 * block_width + x, 5 * block_height + y),
                  rendered.at(60 * block_width + x, 40 * block_height + y))
            << scale;
      }
    }
  }
}

TEST(RenderTest, NumberThatIsNoScaleDrawsNothing) {
  const MapFile map;
  ColourTables tables{};
  for (const int scale : {0, 7, -1, 2'147'483'647}) {
    Image image;
    EXPECT_EQ(render_image(scale, map, tables, image), RenderStatus::no_such_scale);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_FALSE(image.pixels);
  }
}

}  // namespace
}  // namespace zonepix
