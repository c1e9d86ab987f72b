// Runs the built zonepix on a map file far larger than a map: the tool reads its first 22,784
// bytes and ignores the rest, whatever the file's size. A file beyond 2 GiB is what a 32-bit
// build without large-file support cannot even look at (its fstat fails), so this also checks
// that every build has that support.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/random_bytes.h"
#include "support/reference.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

using testing::map_size;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::uintmax_t three_gibibytes = std::uintmax_t{3} << 30;

TEST(LargeMapTest, MapOfThreeGibibytesIsReadAsItsFirstBytes) {
  const TempDir dir;
  // The map, then bytes that no map holds: a run that read them would draw another picture.
  const std::vector<std::uint8_t> map = random_bytes(map_size, 16);
  std::vector<std::uint8_t> large = map;
  const std::vector<std::uint8_t> beyond = random_bytes(4'096, 17);
  large.insert(large.end(), beyond.begin(), beyond.end());
  write_file(dir / "plain.MAP", map);
  write_file(dir / "large.MAP", large);
  // The rest of the 3 GiB is a hole: it takes no room on disk.
  std::filesystem::resize_file(dir / "large.MAP", three_gibibytes);
  ASSERT_EQ(std::filesystem::file_size(dir / "large.MAP"), three_gibibytes);

  ProcessOptions options;
  options.directory = dir.path();
  for (const std::string scale : {"1", "4"}) {
    SCOPED_TRACE("scale " + scale);
    ASSERT_EQ(testing::run_process(ZONEPIX_BINARY, {"plain", scale}, options).status, 0);
    const ProcessResult result = testing::run_process(ZONEPIX_BINARY, {"large", scale}, options);
    EXPECT_EQ(result.out, "Loading large.MAP\nSaving large.BMP\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    ASSERT_TRUE(std::filesystem::exists(dir / "large.BMP"));
    EXPECT_TRUE(read_file(dir / "large.BMP") == read_file(dir / "plain.BMP"));
  }
}

}  // namespace
}  // namespace zonepix
