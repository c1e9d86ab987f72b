#include "platform/save/picture_path.h"

#include <gtest/gtest.h>

namespace zonepix::platform {
namespace {

TEST(PicturePathTest, NameSplitsIntoTheDirectoryToOpenAndTheNameInIt) {
  const struct {
    const char* name;
    PathStyle style;
    const char* directory;
    const char* leaf;
  } cases[] = {
      {"town.BMP", PathStyle::posix, ".", "town.BMP"},
      {"maps/town.BMP", PathStyle::posix, "maps", "town.BMP"},
      {"/town.BMP", PathStyle::posix, "/", "town.BMP"},
      {"/srv/maps/town.BMP", PathStyle::posix, "/srv/maps", "town.BMP"},
      {"maps/", PathStyle::posix, "maps", ""},
      {"maps\\town.BMP", PathStyle::posix, ".", "maps\\town.BMP"},
      {"C:town.BMP", PathStyle::posix, ".", "C:town.BMP"},
      {"town.BMP", PathStyle::windows, ".", "town.BMP"},
      {"maps\\town.BMP", PathStyle::windows, "maps\\", "town.BMP"},
      {"maps/town.BMP", PathStyle::windows, "maps/", "town.BMP"},
      {"C:\\town.BMP", PathStyle::windows, "C:\\", "town.BMP"},
      {"C:town.BMP", PathStyle::windows, "C:", "town.BMP"},
      {"\\\\server\\share\\town.BMP", PathStyle::windows, "\\\\server\\share\\", "town.BMP"},
      {"maps\\", PathStyle::windows, "maps\\", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PicturePath path = split_picture_path(c.name, c.style);
    EXPECT_EQ(path.directory, c.directory);
    EXPECT_EQ(path.leaf, c.leaf);
  }
}

}  // namespace
}  // namespace zonepix::platform
