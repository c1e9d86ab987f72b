#include <string>

#include <gtest/gtest.h>

#include "messages/file_names.h"

namespace zonepix {
namespace {

TEST(FileNamesTest, BothNamesComeFromTheFirstDotOfTheMapArgument) {
  const std::string long_name(300, 'x');
  const struct {
    std::string argument;
    std::string map_name;
    std::string bmp_name;
  } cases[] = {
      {"town", "town.MAP", "town.BMP"},
      {"town.MAP", "town.MAP", "town.BMP"},
      {"town.map", "town.map", "town.BMP"},
      {"town.dat", "town.dat", "town.BMP"},
      {"town.old.MAP", "town.old.MAP", "town.BMP"},
      {"town.", "town.", "town.BMP"},
      {"maps/town", "maps/town.MAP", "maps/town.BMP"},
      {"maps.old/town", "maps.old/town", "maps.BMP"},
      {"./town", "./town", ".BMP"},
      {"../town", "../town", ".BMP"},
      {"", ".MAP", ".BMP"},
      {"-h", "-h.MAP", "-h.BMP"},
      {"50% \xC3\xA9t\xC3\xA9", "50% \xC3\xA9t\xC3\xA9.MAP", "50% \xC3\xA9t\xC3\xA9.BMP"},
      {long_name, long_name + ".MAP", long_name + ".BMP"},
      {long_name + ".MAP", long_name + ".MAP", long_name + ".BMP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_file_name(c.argument), c.map_name) << c.argument;
    EXPECT_EQ(bmp_file_name(c.argument), c.bmp_name) << c.argument;
  }
}

}  // namespace
}  // namespace zonepix
