#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp/bmp_header.h"
#include "bmp/save_bmp.h"
#include "support/platform_support.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// A width x height image whose pixel (x, y) is 100 * y + x, so that a swapped or mirrored
// row shows.
Image numbered_image(std::int32_t width, std::int32_t height) {
  Image image{width, height, make_image_buffer(static_cast<std::size_t>(width * height))};
  for (std::int32_t i = 0; i < width * height; ++i) {
    image.pixels[static_cast<std::size_t>(i)] = static_cast<Rgb555>(100 * (i / width) + i % width);
  }
  return image;
}

TEST(BmpTest, HeaderOfTheEmptyPicture) {
  const std::vector<std::uint8_t> expected = {
      0x42, 0x4D, 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0,  // file header, biSize
      0,    0,    0,    0, 0, 0, 0, 0,                                      // width, height
      1,    0,    0x10, 0,                                                  // planes, bit count
      0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0};
  const BmpHeader header = bmp_header(0, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.end()), expected);
}

TEST(BmpTest, HeaderFieldsOfEveryScale) {
  const struct {
    std::int32_t width, height;
    std::uint32_t file_size;
  } cases[] = {{128, 128, 32'822},        {256, 256, 131'126},         {512, 512, 524'342},
               {1'024, 1'024, 2'097'206}, {6'144, 8'192, 100'663'350}, {2'048, 2'048, 8'388'662}};
  for (const auto& c : cases) {
    const BmpHeader header = bmp_header(c.width, c.height);
    const std::vector<std::uint8_t> bytes(header.begin(), header.end());
    EXPECT_EQ(u32_at(bytes, 2), c.file_size);
    EXPECT_EQ(u32_at(bytes, 10), 54u);
    EXPECT_EQ(u32_at(bytes, 14), 40u);
    EXPECT_EQ(u32_at(bytes, 18), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(u32_at(bytes, 22), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(u32_at(bytes, 26), 0x0010'0001u);  // one plane, 16 bits
    for (std::size_t at = 30; at < 54; at += 4) {
      EXPECT_EQ(u32_at(bytes, at), 0u) << at;
    }
  }
  const BmpHeader scale4 = bmp_header(1'024, 1'024);
  const std::vector<std::uint8_t> first14(scale4.begin(), scale4.begin() + 14);
  EXPECT_EQ(first14, (std::vector<std::uint8_t>{0x42, 0x4D, 0x36, 0x00, 0x20, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x36, 0x00, 0x00, 0x00}));
}

TEST(BmpTest, RowsAreStoredBottomFirst) {
  const TempDir dir;
  const Image image = numbered_image(4, 3);
  ASSERT_EQ(save_bmp((dir / "p.BMP").string(), image, {}), SaveStatus::saved);
  const std::vector<std::uint8_t> bytes = read_file(dir / "p.BMP");
  ASSERT_EQ(bytes.size(), 54u + 24u);
  std::vector<std::uint8_t> pixels;
  for (int row = 2; row >= 0; --row) {
    for (int x = 0; x < 4; ++x) {
      const int value = 100 * row + x;
      pixels.push_back(static_cast<std::uint8_t>(value));
      pixels.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  }
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 54, bytes.end()), pixels);
}

TEST(BmpTest, TallPictureIsWrittenWhole) {
  // More rows than go to the kernel in one call.
  const TempDir dir;
  const Image image = numbered_image(2, 1'500);
  ASSERT_EQ(save_bmp((dir / "p.BMP").string(), image, {}), SaveStatus::saved);
  const std::vector<std::uint8_t> bytes = read_file(dir / "p.BMP");
  ASSERT_EQ(bytes.size(), 54u + 6'000u);
  EXPECT_EQ(bytes[54] | bytes[55] << 8, (100 * 1'499) & 0xFFFF);
  EXPECT_EQ(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8, 1);
}

TEST(BmpTest, EmptyPictureIsTheHeaderAlone) {
  const TempDir dir;
  ASSERT_EQ(save_bmp((dir / "p.BMP").string(), Image{}, {}), SaveStatus::saved);
  const BmpHeader header = bmp_header(0, 0);
  EXPECT_EQ(read_file(dir / "p.BMP"), std::vector<std::uint8_t>(header.begin(), header.end()));
}

TEST(BmpTest, ExistingFileIsReplaced) {
  const TempDir dir;
  write_file(dir / "p.BMP", std::vector<std::uint8_t>(1'000, 0xAA));
  ASSERT_EQ(save_bmp((dir / "p.BMP").string(), Image{}, {}), SaveStatus::saved);
  EXPECT_EQ(std::filesystem::file_size(dir / "p.BMP"), 54u);
}

TEST(BmpTest, UncreatableFileCannotBeOpened) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "d.BMP");
  EXPECT_EQ(save_bmp((dir / "missing" / "p.BMP").string(), Image{}, {}), SaveStatus::cannot_open);
  EXPECT_EQ(save_bmp((dir / "d.BMP").string(), Image{}, {}), SaveStatus::cannot_open);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d.BMP"));
}

TEST(BmpTest, MapFileIsNeverOverwritten) {
  const TempDir dir;
  const std::vector<std::uint8_t> map_bytes = {1, 2, 3, 4, 5};
  write_file(dir / "m.BMP", map_bytes);
  std::vector<const char*> names = {"m.BMP", "hard.BMP"};
  if (testing::can_make_symlinks()) {
    std::filesystem::create_symlink(dir / "m.BMP", dir / "link.BMP");
    names.push_back("link.BMP");
  } else {
    std::printf("not checked: a symbolic link to the map (%s)\n", testing::no_symlinks);
  }
  std::filesystem::create_hard_link(dir / "m.BMP", dir / "hard.BMP");
  const FileIdentity map = testing::file_identity(dir / "m.BMP");
  for (const char* name : names) {
    EXPECT_EQ(save_bmp((dir / name).string(), Image{}, map), SaveStatus::would_overwrite_map)
        << name;
  }
  EXPECT_EQ(read_file(dir / "m.BMP"), map_bytes);
}

TEST(BmpTest, FailedWriteIsReportedAndLeavesNoFileOfOurs) {
  // /dev/full accepts the open and fails every write. It is no file of ours, so the link
  // that leads to it is left alone.
  if (!testing::has_failing_files || !testing::can_make_symlinks()) {
    GTEST_SKIP() << (testing::has_failing_files ? testing::no_symlinks : testing::no_failing_files);
  }
  const TempDir dir;
  std::filesystem::create_symlink("/dev/full", dir / "full.BMP");
  EXPECT_EQ(save_bmp((dir / "full.BMP").string(), Image{}, {}), SaveStatus::cannot_write);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "full.BMP"));
}

TEST(BmpTest, OddWidthIsAFaultOfTheCaller) {
  // Rows of an odd width would need fill bytes, which the writer does not make; every width
  // the tool draws is even.
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  const TempDir dir;
  const Image image = numbered_image(3, 2);
  EXPECT_DEATH(save_bmp((dir / "p.BMP").string(), image, {}), "width % 2 == 0");
#endif
}

}  // namespace
}  // namespace zonepix
