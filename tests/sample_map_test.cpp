// The sample map in examples/ is what its generator makes, and converts at every scale.
#include <filesystem>
#include <string>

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

TEST(SampleMapTest, ConvertsAtEveryScale) {
  const TempDir dir;
  std::filesystem::copy_file(SAMPLE_MAP, dir / "coast.MAP");
  ProcessOptions options;
  options.directory = dir.path();
  const struct {
    const char* scale;
    std::uintmax_t size;
  } cases[] = {{"1", 32'822},    {"2", 131'126},     {"3", 524'342},
               {"4", 2'097'206}, {"5", 100'663'350}, {"6", 8'388'662}};
  for (const auto& c : cases) {
    const auto result = run_process(ZONEPIX_BINARY, {"coast", c.scale}, options);
    EXPECT_EQ(result.status, 0) << c.scale;
    EXPECT_EQ(result.out, "Loading coast.MAP\nSaving coast.BMP\n");
    EXPECT_EQ(std::filesystem::file_size(dir / "coast.BMP"), c.size) << c.scale;
  }
}

}  // namespace
}  // namespace zonepix
