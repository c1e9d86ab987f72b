/*
 * Runs read_scale over tables of texts: one for what may stand before, in and after a number, one
 * for values at and past the limits of int. A last test changes the fallback.
 */
#include <string>

#include <gtest/gtest.h>

#include "messages/scale_text.h"

namespace zonepix {
namespace {

TEST(ScaleTextTest, ReadsLikeAPercentDConversion) {
  const struct {
    std::string text;
    int scale;
  } cases[] = {
      {"1", 1},   {"5", 5},   {"6", 6},
      {"+6", 6},  {"06", 6},  {"3x", 3},
      {"3.9", 3}, {" 2", 2},  {"\t\n\v\f\r 4", 4},
      {"0x5", 0}, {"0", 0},   {"7", 7},
      {"-1", -1}, {"-0", 0},  {"abc", 4},
      {"+", 4},   {"-", 4},   {"", 4},
      {"   ", 4}, {"+-3", 4}, {"- 3", 4},
      {"x3", 4},  {"2 3", 2}, {"00000000000000000000005", 5},
  };
  // The fallback is 4, so a row such as "+-3" expects 4 because no digit follows the first sign.
  // "0x5" gives 0: the x ends the number.
  for (const auto& c : cases) {
    EXPECT_EQ(read_scale(c.text, 4), c.scale) << '"' << c.text << '"';
  }
}

TEST(ScaleTextTest, DigitsBeyondIntSaturate) {
  const struct {
    std::string text;
    int scale;
  } cases[] = {
      {"2147483647", 2'147'483'647},
      {"2147483648", 2'147'483'647},
      {"4294967301", 2'147'483'647},  // would be 5 if it wrapped round
      {"99999999999999999999999999", 2'147'483'647},
      {"-2147483648", -2'147'483'647 - 1},
      {"-2147483649", -2'147'483'647 - 1},
      {"-4294967297", -2'147'483'647 - 1},
  };
  // 2147483648 is held exactly, as the lowest int, and comes out as the highest because its
  // positive form does not fit.
  for (const auto& c : cases) {
    EXPECT_EQ(read_scale(c.text, 4), c.scale) << c.text;
  }
}

TEST(ScaleTextTest, FallbackIsKeptWithoutDigits) {
  EXPECT_EQ(read_scale("none", 9), 9);
  EXPECT_EQ(read_scale("12", 9), 12);
}

}  // namespace
}  // namespace zonepix
