// The sample map in examples/ is what its generator makes, and converts at every scale to
// the pixels that its bytes describe.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/reference.h"
#include "support/tool_directory.h"

namespace zonepix {
namespace {

using testing::read_file;
using testing::ToolDirectory;

TEST(SampleMapTest, GeneratorMakesTheCommittedMap) {
  const ToolDirectory dir(MAKE_SAMPLE_MAP_BINARY);
  const auto result = dir.run({"made.MAP"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path("made.MAP")), read_file(SAMPLE_MAP));
}

TEST(SampleMapTest, ConvertsAtEveryScaleToItsOwnPixels) {
  const ToolDirectory dir(ZONEPIX_BINARY);
  std::filesystem::copy_file(SAMPLE_MAP, dir.path("coast.MAP"));
  const std::vector<std::uint8_t> map = read_file(SAMPLE_MAP);
  for (const testing::Scale& scale : testing::scales) {
    const auto result = dir.run({"coast", std::to_string(scale.number)});
    ASSERT_EQ(result.status, 0) << scale.number;
    EXPECT_EQ(result.out, "Loading coast.MAP\nSaving coast.BMP\n");
    const std::vector<std::uint8_t> file = read_file(dir.path("coast.BMP"));
    ASSERT_EQ(file.size(), 54 + 2 * static_cast<std::size_t>(scale.pixel_count())) << scale.number;
    // A spread of pixels, each the truncated mean of the full-detail pixels it stands for.
    for (int i = 0; i < 1'000; ++i) {
      const int x = i * 389 % scale.width;
      const int y = i * 577 % scale.height;
      ASSERT_EQ(testing::bmp_word(file, scale.width, scale.height, x, y),
                testing::expected_word(map, scale, x, y))
          << "scale " << scale.number << " pixel " << x << ',' << y;
    }
  }
}

}  // namespace
}  // namespace zonepix
