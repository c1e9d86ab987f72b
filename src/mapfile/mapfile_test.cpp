#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapfile/load_map.h"
#include "mapfile/map_file.h"
#include "mapfile/pixel_byte.h"
#include "support/files.h"
#include "support/platform_support.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

using testing::random_bytes;
using testing::TempDir;
using testing::write_file;

TEST(MapFileTest, ViewsLieAtTheirOffsets) {
  MapFile map;
  EXPECT_EQ(map.tiles().data(), map.bytes.data());
  EXPECT_EQ(map.block_tables().data(), map.bytes.data() + 12'288);
  EXPECT_EQ(map.grid().data(), map.bytes.data() + 16'384);
  EXPECT_EQ(map.trailer().data(), map.bytes.data() + 20'480);
  EXPECT_EQ(map.trailer().data() + map.trailer().size(), map.bytes.data() + 22'784);
}

TEST(MapFileTest, AccessorsReadTheirBytesUpToIndex255) {
  MapFile map;
  const std::vector<std::uint8_t> bytes = random_bytes(map_file_size, 7);
  std::copy(bytes.begin(), bytes.end(), map.bytes.begin());

  EXPECT_EQ(tile_pixel(map, 0, 0, 0), bytes[0]);
  EXPECT_EQ(tile_pixel(map, 1, 2, 3), bytes[48 + 15]);
  EXPECT_EQ(tile_pixel(map, 255, 0, 0), bytes[12'240]);
  EXPECT_EQ(tile_pixel(map, 255, 7, 5), bytes[12'287]);
  for (int level = 1; level <= 4; ++level) {
    const std::size_t table = 12'288 + 1'024 * static_cast<std::size_t>(level - 1);
    EXPECT_EQ(block_child(map, level, 0, 0), bytes[table]) << level;
    EXPECT_EQ(block_child(map, level, 3, 2), bytes[table + 14]) << level;
    EXPECT_EQ(block_child(map, level, 255, 0), bytes[table + 1'020]) << level;
    EXPECT_EQ(block_child(map, level, 255, 3), bytes[table + 1'023]) << level;
    EXPECT_EQ(block_entry(map, level, 3).data(), map.bytes.data() + table + 12) << level;
    EXPECT_EQ(block_entry(map, level, 255).data(), map.bytes.data() + table + 1'020) << level;
  }
  EXPECT_EQ(grid_block(map, 0, 0), bytes[16'384]);
  EXPECT_EQ(grid_block(map, 5, 1), bytes[16'384 + 64 + 5]);
  EXPECT_EQ(grid_block(map, 63, 63), bytes[20'479]);
  EXPECT_EQ(grid_row(map, 1).data(), map.bytes.data() + 16'384 + 64);
  EXPECT_EQ(grid_row(map, 63).data(), map.bytes.data() + 20'480 - 64);
}

TEST(MapFileTest, PixelBytesDecodeToTheirColours) {
  const struct {
    std::uint8_t pixel;
    Rgb555 colour;
  } cases[] = {
      {0x00, 0x1084}, {0x01, 0x1084}, {0x80, 0x1084}, {0x81, 0x1084},
      {0x7E, 0x7F9D}, {0xFF, 0x7F9D}, {0x18, 0x7C84}, {0x60, 0x1384},
      {0x06, 0x109D}, {0x2A, 0x3DEF}, {0x54, 0x6318},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel_colour(c.pixel), c.colour) << int{c.pixel};
  }
}

TEST(MapFileTest, EachChannelIndexSelectsItsLevel) {
  using Levels = std::array<std::int32_t, 3>;  // red, green, blue
  const auto levels_of = [](unsigned pixel) {
    const ChannelLevels levels = pixel_levels(static_cast<std::uint8_t>(pixel));
    return Levels{levels.red, levels.green, levels.blue};
  };
  // Index i in one channel, index 0 (level 4) in the other two.
  const struct {
    unsigned index;
    Levels red, green, blue;
  } cases[] = {{0, {4, 4, 4}, {4, 4, 4}, {4, 4, 4}},
               {1, {15, 4, 4}, {4, 15, 4}, {4, 4, 15}},
               {2, {24, 4, 4}, {4, 24, 4}, {4, 4, 24}},
               {3, {31, 4, 4}, {4, 28, 4}, {4, 4, 29}}};
  for (const auto& c : cases) {
    EXPECT_EQ(levels_of(c.index << 3), c.red) << c.index;
    EXPECT_EQ(levels_of(c.index << 5), c.green) << c.index;
    EXPECT_EQ(levels_of(c.index << 1), c.blue) << c.index;
  }
}

// Loads `contents` from a file and returns the map, which must have loaded.
MapFile load_contents(const std::vector<std::uint8_t>& contents) {
  const TempDir dir;
  write_file(dir / "m.MAP", contents);
  MapFile map;
  EXPECT_EQ(load_map((dir / "m.MAP").string(), map).status, platform::ReadStatus::read);
  return map;
}

TEST(MapFileTest, FullFileFillsEveryByte) {
  const std::vector<std::uint8_t> bytes = random_bytes(map_file_size, 1);
  const MapFile map = load_contents(bytes);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), map.bytes.begin()));
}

TEST(MapFileTest, ShortFileLeavesTheRestZero) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5'000},
                                 std::size_t{20'480}, map_file_size - 1}) {
    const std::vector<std::uint8_t> bytes = random_bytes(size, 2);
    const MapFile map = load_contents(bytes);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), map.bytes.begin())) << size;
    EXPECT_TRUE(std::all_of(map.bytes.begin() + static_cast<std::ptrdiff_t>(size), map.bytes.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << size;
  }
}

TEST(MapFileTest, LongFileIsReadOnlyUpToTheMapSize) {
  const std::vector<std::uint8_t> bytes = random_bytes(map_file_size + 1'000, 3);
  const MapFile map = load_contents(bytes);
  EXPECT_TRUE(std::equal(map.bytes.begin(), map.bytes.end(), bytes.begin()));
}

TEST(MapFileTest, LoadedIdentityIsTheFiles) {
  const TempDir dir;
  write_file(dir / "m.MAP", {1, 2, 3});
  MapFile map;
  const platform::ReadResult result = load_map((dir / "m.MAP").string(), map);
  EXPECT_EQ(result.identity, testing::file_identity(dir / "m.MAP"));
}

TEST(MapFileTest, MissingFileAndDirectoryCannotBeOpened) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "d.MAP");
  MapFile map;
  EXPECT_EQ(load_map((dir / "none.MAP").string(), map).status, platform::ReadStatus::cannot_open);
  EXPECT_EQ(load_map((dir / "d.MAP").string(), map).status, platform::ReadStatus::cannot_open);
  EXPECT_EQ(load_map("", map).status, platform::ReadStatus::cannot_open);
}

TEST(MapFileTest, ReadErrorIsReported) {
  // Reading a process's own memory from address 0 fails with an I/O error.
  if (!testing::has_failing_files) {
    GTEST_SKIP() << testing::no_failing_files;
  }
  MapFile map;
  EXPECT_EQ(load_map("/proc/self/mem", map).status, platform::ReadStatus::cannot_read);
}

}  // namespace
}  // namespace zonepix
