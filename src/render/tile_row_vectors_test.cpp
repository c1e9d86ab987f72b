// The renderer's two choices by processor: the registers of full detail, and the reduced
// scales' swatch rows in pairs.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "render/swatch_row_pairs.h"
#include "render/tile_row_vectors.h"

namespace zonepix {
namespace {

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
// What the kernel says under `key` of the first processor, or empty where it says nothing.
std::string kernel_processor_says(const std::string& key) {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind(key, 0) == 0) {
      const std::size_t colon = line.find(':');
      const std::size_t start =
          colon == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", colon + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return {};
}
#endif

TEST(TileRowVectorsTest, RegistersAreChosenOnIntelAndAmdProcessorsAlone) {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
  const std::string maker = kernel_processor_says("vendor_id");
  if (maker.empty()) {
    GTEST_SKIP() << "no /proc/cpuinfo naming the processor's maker to compare with";
  }
  EXPECT_EQ(vector_rows_chosen(), maker == "GenuineIntel" || maker == "AuthenticAMD")
      << "the kernel names the maker " << maker;
#else
  // Without the registers, or without a compiler that can ask the processor, the plain path.
  EXPECT_FALSE(vector_rows_chosen());
#endif
}

// The C library's answer, which the choice reads, against the processor's features as the
// kernel lists them.
TEST(TileRowVectorsTest, SwatchRowsGoInPairsWhereTheProcessorHasAvx2) {
#if ZONEPIX_SWATCH_ROW_PAIRS
  const std::string flags = kernel_processor_says("flags");
  if (flags.empty()) {
    GTEST_SKIP() << "no /proc/cpuinfo listing the processor's features to compare with";
  }
  std::istringstream words(flags);
  bool avx2 = false;
  for (std::string word; words >> word;) {
    avx2 = avx2 || word == "avx2";
  }
  EXPECT_EQ(swatch_row_pairs_chosen(), avx2) << "the kernel lists: " << flags;
#else
  // Without x86-64, GCC or Clang, and the C library that can say, one row at a time.
  EXPECT_FALSE(swatch_row_pairs_chosen());
#endif
}

}  // namespace
}  // namespace zonepix
