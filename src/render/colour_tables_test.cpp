#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "render/colour_tables.h"
#include "support/random_bytes.h"
#include "support/reference.h"

namespace zonepix {
namespace {

// Pixel bytes whose only non-lowest channel is red, at levels 15, 24 and 31.
constexpr std::uint8_t red15 = 0x08;
constexpr std::uint8_t red24 = 0x10;
constexpr std::uint8_t red31 = 0x18;
constexpr std::uint8_t all_top = 0x7E;  // levels 31, 28, 29

void set_tile_pixel(MapFile& map, int tile, int row, int column, std::uint8_t value) {
  map.bytes[testing::tile_byte(tile, row, column)] = value;
}

void fill_tile(MapFile& map, int tile, std::uint8_t value) {
  for (int i = 0; i < tile_size; ++i) {
    set_tile_pixel(map, tile, i / tile_width, i % tile_width, value);
  }
}

void set_children(MapFile& map, int level, int block, std::array<std::uint8_t, 4> children) {
  for (int k = 0; k < 4; ++k) {
    map.bytes[testing::child_byte(level, block, k)] = children[static_cast<std::size_t>(k)];
  }
}

std::unique_ptr<ColourTables> build(const MapFile& map) {
  auto tables = std::make_unique<ColourTables>();
  build_colour_tables(map, *tables);
  return tables;
}

TEST(ColourTablesTest, AllZeroMapIsLowestLevelEverywhere) {
  const auto tables = build(MapFile{});
  for (int level = 0; level < pyramid_levels; ++level) {
    for (int e = 0; e < table_entries; ++e) {
      ASSERT_EQ(tables->level_colours[level][e], 0x1084) << level << ' ' << e;
    }
  }
  for (const auto& quadrants : tables->quadrants) {
    for (const Rgb555 word : quadrants) {
      ASSERT_EQ(word, 0x1084);
    }
  }
}

TEST(ColourTablesTest, TopLevelTileIgnoresBitsZeroAndSeven) {
  MapFile map;
  fill_tile(map, 3, all_top);
  fill_tile(map, 200, 0xFF);
  const auto tables = build(map);
  for (const int tile : {3, 200}) {
    EXPECT_EQ(tables->level_colours[0][tile], 0x7F9D);
    EXPECT_EQ(tables->quadrants[tile], (std::array<Rgb555, 4>{0x7F9D, 0x7F9D, 0x7F9D, 0x7F9D}));
  }
}

TEST(ColourTablesTest, QuadrantsAreNumberedLikeChildSlots) {
  MapFile map;
  for (int row = 0; row < tile_height; ++row) {
    for (int column = 0; column < tile_width; ++column) {
      set_tile_pixel(map, 1, row, column, column < 3 ? 0x00 : all_top);  // left | right
      set_tile_pixel(map, 2, row, column, row < 4 ? 0x00 : all_top);     // top / bottom
    }
  }
  const auto tables = build(map);
  EXPECT_EQ(tables->quadrants[1], (std::array<Rgb555, 4>{0x1084, 0x7F9D, 0x1084, 0x7F9D}));
  EXPECT_EQ(tables->quadrants[2], (std::array<Rgb555, 4>{0x1084, 0x1084, 0x7F9D, 0x7F9D}));
  // Red 840 / 48 = 17.5, green 768 / 48 = 16, blue 792 / 48 = 16.5: fractions dropped.
  EXPECT_EQ(tables->level_colours[0][1], 0x4610);
  EXPECT_EQ(tables->level_colours[0][2], 0x4610);
}

TEST(ColourTablesTest, AveragesTruncate) {
  MapFile map;
  set_tile_pixel(map, 0, 7, 5, red31);  // 47 pixels at red 4, one at 31: 219 / 48 = 4.56
  const auto tables = build(map);
  EXPECT_EQ(tables->level_colours[0][0], 0x1084);
  EXPECT_EQ(tables->quadrants[0][3], 0x1884);  // red 75 / 12 = 6.25
}

TEST(ColourTablesTest, BlocksAverageExactSumsNotTheirChildrensAverages) {
  MapFile map;
  // Red sums 239, 239, 239 (average 4.98) and 287 (average 5.98).
  for (const int tile : {1, 2, 3}) {
    set_tile_pixel(map, tile, 0, 0, red31);
    set_tile_pixel(map, tile, 0, 1, red24);
  }
  for (int i = 0; i < 2; ++i) {
    set_tile_pixel(map, 4, 1, i, red24);
  }
  for (int i = 0; i < 5; ++i) {
    set_tile_pixel(map, 4, 2, i, red15);
  }
  set_children(map, 1, 9, {1, 2, 3, 4});
  const auto tables = build(map);
  ASSERT_EQ(tables->level_colours[0][1], 0x1084);
  ASSERT_EQ(tables->level_colours[0][4], 0x1484);
  // Red 1,004 / 192 = 5.23, not (4 + 4 + 4 + 5) / 4 = 4.
  EXPECT_EQ(tables->level_colours[1][9], 0x1484);
}

TEST(ColourTablesTest, ChildNamedInSeveralSlotsWeighsForEach) {
  MapFile map;
  fill_tile(map, 7, all_top);
  set_children(map, 1, 1, {7, 7, 7, 7});
  set_children(map, 1, 2, {7, 0, 0, 0});
  set_children(map, 2, 5, {1, 1, 1, 1});
  set_children(map, 3, 6, {5, 5, 5, 5});
  const auto tables = build(map);
  EXPECT_EQ(tables->level_colours[1][1], 0x7F9D);
  EXPECT_EQ(tables->level_colours[2][5], 0x7F9D);
  EXPECT_EQ(tables->level_colours[3][6], 0x7F9D);
  // One top tile and three lowest ones over 192 pixels: red 2,064 / 192 = 10.75, green 1,920 /
  // 192 = 10, blue 1,968 / 192 = 10.25.
  EXPECT_EQ(tables->level_colours[1][2], 0x294A);
}

TEST(ColourTablesTest, RandomMapColoursAreMeansOfAllTheirPixels) {
  MapFile map;
  const std::vector<std::uint8_t> bytes = testing::random_bytes(map_file_size, 11);
  std::copy(bytes.begin(), bytes.end(), map.bytes.begin());
  const auto tables = build(map);
  for (int level = 0; level < 4; ++level) {
    for (int e = 0; e < 256; ++e) {
      const testing::Levels sums = testing::sums_below(map.bytes, level, e);
      ASSERT_EQ(tables->level_colours[level][e], testing::mean_word(sums, 48 << (2 * level)))
          << "level " << level << " entry " << e;
    }
  }
  for (int tile = 0; tile < 256; ++tile) {
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
      const int top = 4 * (quadrant / 2);
      const int left = 3 * (quadrant % 2);
      const testing::Levels sums = testing::sums_below(map.bytes, 0, tile, {top, 4, left, 3});
      ASSERT_EQ(tables->quadrants[tile][quadrant], testing::mean_word(sums, 12))
          << "tile " << tile << " quadrant " << quadrant;
    }
  }
}

// A drawing has only the table it reads filled: each partial build gives exactly that table of
// the whole build, and leaves every other entry as it found it.
TEST(ColourTablesTest, EachPartialBuildFillsItsOwnTableAlone) {
  MapFile map;
  const std::vector<std::uint8_t> bytes = testing::random_bytes(map_file_size, 12);
  std::copy(bytes.begin(), bytes.end(), map.bytes.begin());
  const auto whole = build(map);
  static constexpr Rgb555 untouched = 0xFFFF;  // no colour: the top bit is never set
  const auto fresh = [] {
    auto tables = std::make_unique<ColourTables>();
    for (auto& table : tables->level_colours) {
      table.fill(untouched);
    }
    for (auto& quadrants : tables->quadrants) {
      quadrants.fill(untouched);
    }
    return tables;
  };
  const auto quadrants_untouched = [&](const ColourTables& tables) {
    return std::ranges::all_of(tables.quadrants, [&](const auto& quadrants) {
      return std::ranges::count(quadrants, untouched) == tile_quadrants;
    });
  };
  for (int level = 0; level < pyramid_levels; ++level) {
    const auto tables = fresh();
    build_level_colours(map, level, *tables);
    for (int other = 0; other < pyramid_levels; ++other) {
      if (other == level) {
        EXPECT_EQ(tables->level_colours[level], whole->level_colours[level]) << level;
      } else {
        EXPECT_EQ(std::ranges::count(tables->level_colours[other], untouched), table_entries)
            << "level " << level << " touched level " << other;
      }
    }
    EXPECT_TRUE(quadrants_untouched(*tables)) << level;
  }
  const auto tables = fresh();
  build_quadrant_colours(map, *tables);
  EXPECT_EQ(tables->quadrants, whole->quadrants);
  for (const ColourTable& table : tables->level_colours) {
    EXPECT_EQ(std::ranges::count(table, untouched), table_entries);
  }
  // A number that is no level fills nothing.
  const auto none = fresh();
  build_level_colours(map, pyramid_levels, *none);
  EXPECT_TRUE(quadrants_untouched(*none));
  for (const ColourTable& table : none->level_colours) {
    EXPECT_EQ(std::ranges::count(table, untouched), table_entries);
  }
}

}  // namespace
}  // namespace zonepix
