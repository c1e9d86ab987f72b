// The sample map in examples/ is what its generator makes, and converts at every scale to
// the pixels that its bytes describe.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

using testing::ProcessOptions;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

TEST(SampleMapTest, GeneratorMakesTheCommittedMap) {
  const TempDir dir;
  ProcessOptions options;
  options.directory = dir.path();
  const auto result = run_process(MAKE_SAMPLE_MAP_BINARY, {"made.MAP"}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "made.MAP"), read_file(SAMPLE_MAP));
}

// Full-detail pixel (x, y) of the map `bytes` by the six-step lookup: the grid entry, the
// child in whose quarter the pixel lies at each of the four block levels, then the tile's
// pixel byte, as red, green and blue levels.
std::array<int, 3> lookup_levels(const std::vector<std::uint8_t>& bytes, int x, int y) {
  const auto child = [&](int level, int node, int quarter) {
    return bytes[static_cast<std::size_t>(0x3000 + 0x400 * (level - 1) + 4 * node + quarter)];
  };
  int node = bytes[static_cast<std::size_t>(0x4000 + 64 * (y / 128) + x / 96)];
  node = child(4, node, 2 * (y % 128 / 64) + x % 96 / 48);
  node = child(3, node, 2 * (y % 64 / 32) + x % 48 / 24);
  node = child(2, node, 2 * (y % 32 / 16) + x % 24 / 12);
  node = child(1, node, 2 * (y % 16 / 8) + x % 12 / 6);
  const int pixel = bytes[static_cast<std::size_t>(48 * node + 6 * (y % 8) + x % 6)];
  constexpr int red[4] = {4, 15, 24, 31};
  constexpr int green[4] = {4, 15, 24, 28};
  constexpr int blue[4] = {4, 15, 24, 29};
  return {red[pixel >> 3 & 3], green[pixel >> 5 & 3], blue[pixel >> 1 & 3]};
}

TEST(SampleMapTest, ConvertsAtEveryScaleToItsOwnPixels) {
  const TempDir dir;
  std::filesystem::copy_file(SAMPLE_MAP, dir / "coast.MAP");
  const std::vector<std::uint8_t> map = read_file(SAMPLE_MAP);
  ProcessOptions options;
  options.directory = dir.path();
  const struct {
    const char* scale;
    int width;
    int height;
  } cases[] = {{"1", 128, 128},   {"2", 256, 256},   {"3", 512, 512},
               {"4", 1024, 1024}, {"5", 6144, 8192}, {"6", 2048, 2048}};
  for (const auto& c : cases) {
    const auto result = run_process(ZONEPIX_BINARY, {"coast", c.scale}, options);
    ASSERT_EQ(result.status, 0) << c.scale;
    EXPECT_EQ(result.out, "Loading coast.MAP\nSaving coast.BMP\n");
    const std::vector<std::uint8_t> file = read_file(dir / "coast.BMP");
    ASSERT_EQ(file.size(), 54 + 2 * static_cast<std::size_t>(c.width) * c.height) << c.scale;
    // A spread of pixels, each the truncated mean of the full-detail pixels it stands for.
    const int area_width = 6'144 / c.width;
    const int area_height = 8'192 / c.height;
    const int count = area_width * area_height;
    for (int i = 0; i < 1'000; ++i) {
      const int x = i * 389 % c.width;
      const int y = i * 577 % c.height;
      std::array<int, 3> sums{};
      for (int dy = 0; dy < area_height; ++dy) {
        for (int dx = 0; dx < area_width; ++dx) {
          const std::array<int, 3> levels =
              lookup_levels(map, x * area_width + dx, y * area_height + dy);
          for (int channel = 0; channel < 3; ++channel) {
            sums[channel] += levels[channel];
          }
        }
      }
      const int expected = (sums[0] / count) << 10 | (sums[1] / count) << 5 | sums[2] / count;
      const std::size_t at = 54 + 2 * (static_cast<std::size_t>(c.height - 1 - y) * c.width + x);
      ASSERT_EQ(file[at] | file[at + 1] << 8, expected)
          << "scale " << c.scale << " pixel " << x << ',' << y;
    }
  }
}

}  // namespace
}  // namespace zonepix
