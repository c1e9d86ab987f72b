#include "render/tile_row_vectors.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace zonepix {
namespace {

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
// The maker the kernel names for the first processor, or empty where it names none.
std::string kernel_processor_maker() {
  std::ifstream info("/proc/cpuinfo");
  const std::string key = "vendor_id";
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
  const std::string maker = kernel_processor_maker();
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

}  // namespace
}  // namespace zonepix
