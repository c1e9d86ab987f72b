// Runs the built zonepix in a fresh directory and checks what a user sees: its two streams,
// its exit status and the files it leaves behind.
//
// The pictures it should draw come from the map format alone, never from the tool's own code:
// small maps whose pictures are known by hand, and a random map against the reference
// (support/reference.h), the six-step pixel lookup with every reduced pixel the truncated
// mean of the full-detail pixels it stands for.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/platform_support.h"
#include "support/random_bytes.h"
#include "support/reference.h"
#include "support/run_process.h"
#include "support/tool_directory.h"

namespace zonepix {
namespace {

using testing::bmp_difference;
using testing::bmp_word;
using testing::child_byte;
using testing::grid_byte;
using testing::map_size;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::random_bytes;
using testing::read_file;
using testing::Scale;
using testing::scales;
using testing::tile_byte;
using testing::write_file;

// Pixel byte 0x00 has the lowest level, 4, in every channel: the word 0x1084. Pixel byte 0x7E
// has the highest levels, red 31, green 28 and blue 29: the word 0x7F9D.
constexpr std::uint8_t dark = 0x00;
constexpr std::uint8_t bright = 0x7E;
constexpr std::uint16_t dark_word = 0x1084;
constexpr std::uint16_t bright_word = 0x7F9D;

// The word whose channels are the truncated means of `bright_count` bright and the rest dark
// pixels out of `count`.
std::uint16_t mean_of_bright(int bright_count, int count) {
  const int dark_count = count - bright_count;
  const int red = (31 * bright_count + 4 * dark_count) / count;
  const int green = (28 * bright_count + 4 * dark_count) / count;
  const int blue = (29 * bright_count + 4 * dark_count) / count;
  return static_cast<std::uint16_t>(red << 10 | green << 5 | blue);
}

// A map that is dark everywhere except for a few marks. A mark is the element reached from
// one grid entry through `path` (the child taken at each step down from the level-4 block),
// made wholly of copies of the mark's own tile, which is bright at `bright_pixels` (row,
// column) and dark elsewhere, or bright all over when that list is empty. Every mark has
// block and tile indices of its own; everything else names block 0 and, at the bottom, the
// dark tile 0. Where each mark lies at full detail (x, y) is worked out by hand: a child
// lies (child mod 2) x half its parent's width to the right and (child div 2) x half its
// parent's height down.
struct Mark {
  int grid_x;
  int grid_y;
  std::vector<int> path;
  std::vector<std::pair<int, int>> bright_pixels;
  int x;
  int y;

  int width() const { return 96 >> path.size(); }
  int height() const { return 128 >> path.size(); }
  bool is_bright(int row, int column) const {
    return bright_pixels.empty() || std::find(bright_pixels.begin(), bright_pixels.end(),
                                              std::pair(row, column)) != bright_pixels.end();
  }
};

// Bright pixels (row, column) of a tile: none in its top-left quarter, one in its top-right,
// two in its bottom-left and three in its bottom-right.
const std::vector<std::pair<int, int>> uneven_quarters = {{0, 5}, {4, 0}, {6, 1},
                                                          {5, 3}, {7, 4}, {7, 5}};

// The paths take three different children at every step, so that any two children swapped
// or confused at any step move or lose a mark; the marks of three steps show at scale 1.
const std::vector<Mark> marks = {
    {1, 0, {1, 2, 3, 0}, {}, 96 + 48 + 12, 32 + 16},
    {62, 1, {2, 3, 0, 1}, {}, 5'952 + 24 + 6, 128 + 64 + 32},
    {3, 63, {3, 0, 1, 2}, {}, 288 + 48 + 12, 8'064 + 64 + 8},
    {10, 5, {1, 2, 3}, {}, 960 + 48 + 12, 640 + 32 + 16},
    {40, 20, {2, 3, 0}, {}, 3'840 + 24, 2'560 + 64 + 32},
    {63, 62, {3, 0, 1}, {}, 6'048 + 48 + 12, 7'936 + 64},
    {20, 40, {0, 1, 2, 3}, uneven_quarters, 1'920 + 24 + 6, 5'120 + 16 + 8},
    // One pixel byte each: the top-left and the bottom-right pixel of the picture.
    {0, 0, {0, 0, 0, 0}, {{0, 0}}, 0, 0},
    {63, 63, {3, 3, 3, 3}, {{7, 5}}, 6'048 + 48 + 24 + 12 + 6, 8'064 + 64 + 32 + 16 + 8},
};

std::vector<std::uint8_t> marked_map_bytes() {
  std::vector<std::uint8_t> bytes(map_size, 0);
  for (std::size_t m = 0; m < marks.size(); ++m) {
    const Mark& mark = marks[m];
    const int own = static_cast<int>(m) + 1;  // the mark's tile and the blocks on its path
    const int fill = own + 100;               // the blocks that fill the marked element
    for (int row = 0; row < 8; ++row) {
      for (int column = 0; column < 6; ++column) {
        bytes[tile_byte(own, row, column)] = mark.is_bright(row, column) ? bright : dark;
      }
    }
    const int element_level = 4 - static_cast<int>(mark.path.size());
    for (int level = 1; level <= element_level; ++level) {
      for (int child = 0; child < 4; ++child) {
        bytes[child_byte(level, fill, child)] = static_cast<std::uint8_t>(level == 1 ? own : fill);
      }
    }
    bytes[grid_byte(mark.grid_x, mark.grid_y)] = static_cast<std::uint8_t>(own);
    for (std::size_t step = 0; step < mark.path.size(); ++step) {
      const int level = 4 - static_cast<int>(step);
      // The path's own blocks lead to the element: its own tile, or a block that fills it.
      const bool last = step + 1 == mark.path.size();
      const int next = last && level > 1 ? fill : own;
      bytes[child_byte(level, own, mark.path[step])] = static_cast<std::uint8_t>(next);
    }
  }
  return bytes;
}

// Pixel (x, y) of the marked map at `scale`: the mean of the full-detail pixels it stands
// for, of which only those of a mark can be bright. No pixel's area spans two grid entries.
class MarkedPicture {
 public:
  MarkedPicture() {
    for (const Mark& mark : marks) {
      by_grid_entry_[static_cast<std::size_t>(64 * mark.grid_y + mark.grid_x)] = &mark;
    }
  }

  std::uint16_t at(const Scale& scale, int x, int y) const {
    const int left = x * scale.area_width();
    const int top = y * scale.area_height();
    const Mark* mark = by_grid_entry_[static_cast<std::size_t>(64 * (top / 128) + left / 96)];
    if (mark == nullptr) {
      return dark_word;
    }
    int bright_count = 0;
    for (int full_y = top; full_y < top + scale.area_height(); ++full_y) {
      for (int full_x = left; full_x < left + scale.area_width(); ++full_x) {
        const int dx = full_x - mark->x;
        const int dy = full_y - mark->y;
        if (dx >= 0 && dx < mark->width() && dy >= 0 && dy < mark->height() &&
            mark->is_bright(dy % 8, dx % 6)) {
          ++bright_count;
        }
      }
    }
    return mean_of_bright(bright_count, scale.area_width() * scale.area_height());
  }

 private:
  std::vector<const Mark*> by_grid_entry_ = std::vector<const Mark*>(64 * 64, nullptr);
};

class EndToEndTest : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    return dir_.run(arguments, std::move(options));
  }
  std::filesystem::path path(const std::string& name) const { return dir_.path(name); }
  bool exists(const std::string& name) const { return dir_.exists(name); }
  std::uintmax_t size_of(const std::string& name) const { return dir_.size_of(name); }
  std::vector<std::string> listing() const { return dir_.listing(); }

  testing::ToolDirectory dir_{ZONEPIX_BINARY};
};

const std::vector<std::uint8_t> random_map_bytes = random_bytes(map_size, 5);

// The whole file of a picture that the tool draws for a number that is no scale: the two
// headers of a 0 x 0 picture, and nothing else.
const std::vector<std::uint8_t> header_only_bmp = testing::bmp_headers(0, 0);

TEST_F(EndToEndTest, NoArgumentShowsUsage) {
  const ProcessResult result = run({});
  EXPECT_EQ(result.out, "zonepix <FIELD[.MAP]>\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(listing().empty());
}

TEST_F(EndToEndTest, ConvertsAtTheDefaultScale) {
  write_file(path("town.MAP"), marked_map_bytes());
  const ProcessResult result = run({"town"});
  EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const MarkedPicture picture;
  EXPECT_EQ(bmp_difference(read_file(path("town.BMP")), 1'024, 1'024,
                           [&](int x, int y) { return picture.at(scales[3], x, y); }),
            "");
  EXPECT_EQ(listing(), (std::vector<std::string>{"town.BMP", "town.MAP"}));
}

TEST_F(EndToEndTest, EmptyMapIsTheLowestColourAtEveryScale) {
  write_file(path("empty.MAP"), {});
  for (const Scale& scale : scales) {
    ASSERT_EQ(run({"empty", std::to_string(scale.number)}).status, 0);
    EXPECT_EQ(bmp_difference(read_file(path("empty.BMP")), scale.width, scale.height,
                             [](int, int) { return dark_word; }),
              "")
        << "scale " << scale.number;
  }
}

TEST_F(EndToEndTest, EveryScaleDrawsTheMarksWhereTheyLie) {
  write_file(path("town.MAP"), marked_map_bytes());
  const MarkedPicture picture;
  for (const Scale& scale : scales) {
    const ProcessResult result = run({"town.MAP", std::to_string(scale.number), "extra"});
    EXPECT_EQ(result.status, 0) << scale.number;
    EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
    EXPECT_EQ(bmp_difference(read_file(path("town.BMP")), scale.width, scale.height,
                             [&](int x, int y) { return picture.at(scale, x, y); }),
              "")
        << "scale " << scale.number;
  }
}

TEST_F(EndToEndTest, MarksAtFullDetailAndScaleSixKnownByHand) {
  write_file(path("town.MAP"), marked_map_bytes());
  ASSERT_EQ(run({"town", "5"}).status, 0);
  const std::vector<std::uint8_t> full = read_file(path("town.BMP"));
  ASSERT_EQ(full.size(), 100'663'350u);
  // The one bright pixel byte of the first and of the last tile the walk reaches.
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 0, 0), bright_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 1, 0), dark_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 0, 1), dark_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 6'143, 8'191), bright_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 6'142, 8'191), dark_word);
  // The first mark's bright tile covers x 156-161, y 48-55.
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 156, 48), bright_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 161, 55), bright_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 162, 55), dark_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 161, 56), dark_word);
  // The tile with bright pixels at row 0 column 5 and rows 4-7 lies at (1,950, 5,144).
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 1'955, 5'144), bright_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 1'950, 5'148), bright_word);
  EXPECT_EQ(bmp_word(full, 6'144, 8'192, 1'950, 5'144), dark_word);

  ASSERT_EQ(run({"town", "6"}).status, 0);
  const std::vector<std::uint8_t> quarters = read_file(path("town.BMP"));
  // That tile's quarters, 2 x 2 pixels from (650, 1,286): none, one, two and three bright
  // pixels of twelve; red 75 / 12 gives 6, 102 / 12 gives 8, 129 / 12 gives 10.
  EXPECT_EQ(bmp_word(quarters, 2'048, 2'048, 650, 1'286), 0x1084);
  EXPECT_EQ(bmp_word(quarters, 2'048, 2'048, 651, 1'286), 0x18C6);
  EXPECT_EQ(bmp_word(quarters, 2'048, 2'048, 650, 1'287), 0x2108);
  EXPECT_EQ(bmp_word(quarters, 2'048, 2'048, 651, 1'287), 0x294A);
}

TEST_F(EndToEndTest, OneBlockOfTwoTilesEverywhere) {
  // Every grid entry names level-4 block 0 and every block names block 0 of the level below,
  // down to level-1 block 0, which holds the bright tile 1 at its top-left and bottom-right
  // and the dark tile 0 elsewhere: a checkerboard of tiles.
  std::vector<std::uint8_t> bytes(map_size, 0);
  for (int i = 0; i < 48; ++i) {
    bytes[tile_byte(1, i / 6, i % 6)] = bright;
  }
  bytes[child_byte(1, 0, 0)] = 1;
  bytes[child_byte(1, 0, 3)] = 1;
  write_file(path("board.MAP"), bytes);
  // Half of every block is bright: red 70 / 4 gives 17, green 64 / 4 gives 16, blue 66 / 4
  // gives 16.
  const auto board = [](int tile_x, int tile_y) {
    return (tile_x + tile_y) % 2 == 0 ? bright_word : dark_word;
  };
  const struct {
    int scale;
    int size;
    std::uint16_t (*pixel)(int x, int y);
  } cases[] = {
      {1, 128, [](int, int) -> std::uint16_t { return 0x4610; }},
      {2, 256, [](int, int) -> std::uint16_t { return 0x4610; }},
      {3, 512, [](int, int) -> std::uint16_t { return 0x4610; }},
      {4, 1'024, [](int x, int y) -> std::uint16_t { return (x + y) % 2 == 0 ? 0x7F9D : 0x1084; }},
      {6, 2'048,
       [](int x, int y) -> std::uint16_t { return (x / 2 + y / 2) % 2 == 0 ? 0x7F9D : 0x1084; }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run({"board", std::to_string(c.scale)}).status, 0);
    EXPECT_EQ(bmp_difference(read_file(path("board.BMP")), c.size, c.size, c.pixel), "")
        << "scale " << c.scale;
  }
  ASSERT_EQ(run({"board", "5"}).status, 0);
  EXPECT_EQ(bmp_difference(read_file(path("board.BMP")), 6'144, 8'192,
                           [&](int x, int y) { return board(x / 6, y / 8); }),
            "");
}

TEST_F(EndToEndTest, RandomMapIsDrawnAsTheSixStepLookupSays) {
  write_file(path("town.MAP"), random_map_bytes);
  const testing::Picture full = testing::full_detail_picture(random_map_bytes);
  for (const Scale& scale : scales) {
    ASSERT_EQ(run({"town", std::to_string(scale.number)}).status, 0);
    const testing::Picture expected =
        scale.source == testing::Source::tile_pixel ? full : testing::reduced_picture(full, scale);
    EXPECT_EQ(bmp_difference(read_file(path("town.BMP")), expected), "")
        << "scale " << scale.number;
  }
}

TEST_F(EndToEndTest, ScaleTextIsReadLikeANumber) {
  write_file(path("town.MAP"), random_map_bytes);
  const struct {
    std::string text;
    std::uintmax_t size;
  } cases[] = {{"abc", 2'097'206}, {"+", 2'097'206},  {"-", 2'097'206},
               {"", 2'097'206},    {"3x", 524'342},   {"3.9", 524'342},
               {" 2", 131'126},    {"+6", 8'388'662}, {"06", 8'388'662}};
  for (const auto& c : cases) {
    const ProcessResult result = run({"town", c.text});
    EXPECT_EQ(result.status, 0) << c.text;
    EXPECT_EQ(result.err, "") << c.text;
    EXPECT_EQ(size_of("town.BMP"), c.size) << '"' << c.text << '"';
  }
}

TEST_F(EndToEndTest, NumberThatIsNoScaleWritesTheHeaderOnly) {
  write_file(path("town.MAP"), random_map_bytes);
  for (const char* text : {"0", "7", "-1", "0x5", "4294967301", "-4294967291", "99999999999"}) {
    std::filesystem::remove(path("town.BMP"));
    const ProcessResult result = run({"town", text});
    EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n") << text;
    EXPECT_EQ(result.err, "") << text;
    EXPECT_EQ(result.status, 0) << text;
    EXPECT_EQ(read_file(path("town.BMP")), header_only_bmp) << text;
  }
}

TEST_F(EndToEndTest, ShortAndLongMapsAreReadAsTheirFirstBytes) {
  // A file that stops short reads as if the rest were zero; a longer one as its first 22,784
  // bytes; and the trailer, the last 2,304 bytes, changes nothing.
  std::vector<std::uint8_t> short_map(random_map_bytes.begin(), random_map_bytes.begin() + 15'000);
  std::vector<std::uint8_t> padded = short_map;
  padded.resize(map_size, 0);
  std::vector<std::uint8_t> long_map = random_map_bytes;
  long_map.resize(map_size + 5'000, 0xEE);
  std::vector<std::uint8_t> other_trailer = random_map_bytes;
  std::fill(other_trailer.begin() + 20'480, other_trailer.end(), 0x5A);
  write_file(path("short.MAP"), short_map);
  write_file(path("padded.MAP"), padded);
  write_file(path("long.MAP"), long_map);
  write_file(path("exact.MAP"), random_map_bytes);
  write_file(path("trailer.MAP"), other_trailer);
  for (const char* scale : {"3", "6"}) {
    for (const char* name : {"short", "padded", "long", "exact", "trailer"}) {
      const ProcessResult result = run({name, scale});
      EXPECT_EQ(result.status, 0) << name;
      EXPECT_EQ(result.err, "") << name;
    }
    EXPECT_TRUE(read_file(path("short.BMP")) == read_file(path("padded.BMP"))) << scale;
    EXPECT_TRUE(read_file(path("long.BMP")) == read_file(path("exact.BMP"))) << scale;
    EXPECT_TRUE(read_file(path("trailer.BMP")) == read_file(path("exact.BMP"))) << scale;
    EXPECT_FALSE(read_file(path("short.BMP")) == read_file(path("exact.BMP"))) << scale;
  }
}

TEST_F(EndToEndTest, ExistingPictureIsReplaced) {
  write_file(path("town.MAP"), {});
  write_file(path("town.BMP"), std::vector<std::uint8_t>(100'000, 0x55));
  EXPECT_EQ(run({"town", "1"}).status, 0);
  EXPECT_EQ(
      bmp_difference(read_file(path("town.BMP")), 128, 128, [](int, int) { return dark_word; }),
      "");
}

TEST_F(EndToEndTest, NamesAreDerivedFromTheMapArgument) {
  const std::string long_name(200, 'n');
  std::filesystem::create_directory(path("maps.old"));
  std::filesystem::create_directory(path("maps"));
  const struct {
    std::string argument;
    std::string map_name;
    std::string bmp_name;
  } cases[] = {
      {"town.map", "town.map", "town.BMP"},
      {"town.", "town.", "town.BMP"},
      {"town.old.MAP", "town.old.MAP", "town.BMP"},
      {"maps/town", "maps/town.MAP", "maps/town.BMP"},
      {"maps.old/town", "maps.old/town", "maps.BMP"},
      {"./town", "./town", ".BMP"},
      {"", ".MAP", ".BMP"},
      {"-h", "-h.MAP", "-h.BMP"},
      {"50% %s \xC3\xA9t\xC3\xA9", "50% %s \xC3\xA9t\xC3\xA9.MAP", "50% %s \xC3\xA9t\xC3\xA9.BMP"},
      {long_name, long_name + ".MAP", long_name + ".BMP"},
  };
  for (const auto& c : cases) {
    write_file(path(c.map_name), random_map_bytes);
    const ProcessResult result = run({c.argument, "1"});
    EXPECT_EQ(result.out, "Loading " + c.map_name + "\nSaving " + c.bmp_name + "\n");
    EXPECT_EQ(result.status, 0) << c.argument;
    EXPECT_EQ(size_of(c.bmp_name), 32'822u) << c.argument;
    std::filesystem::remove(path(c.map_name));
    std::filesystem::remove(path(c.bmp_name));
  }
}

TEST_F(EndToEndTest, MapThatCannotBeOpened) {
  std::filesystem::create_directory(path("dir.MAP"));
  std::filesystem::create_directory(path("maps.old"));
  write_file(path("maps.old/town.MAP"), random_map_bytes);
  const struct {
    std::string argument;
    std::string map_name;
  } cases[] = {{"town", "town.MAP"}, {"dir", "dir.MAP"}, {"maps.old/town", "maps.old/town"}};
  for (const auto& c : cases) {
    const ProcessResult result = run({c.argument, "5"});
    EXPECT_EQ(result.out, "Loading " + c.map_name + "\n");
    EXPECT_EQ(result.err, "File can't open\n");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"dir.MAP", "maps.old"}));
}

TEST_F(EndToEndTest, ProgressLinesComeFirstOnOneStream) {
  ProcessOptions one_stream;
  one_stream.one_stream = true;
  EXPECT_EQ(run({"town"}, one_stream).out, "Loading town.MAP\nFile can't open\n");
  write_file(path("town.MAP"), random_map_bytes);
  std::filesystem::create_directory(path("town.BMP"));
  EXPECT_EQ(run({"town"}, one_stream).out, "Loading town.MAP\nSaving town.BMP\nFile can't open\n");
}

TEST_F(EndToEndTest, PictureThatCannotBeCreated) {
  write_file(path("town.MAP"), random_map_bytes);
  std::filesystem::create_directory(path("town.BMP"));
  const ProcessResult result = run({"town", "1"});
  EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
  EXPECT_EQ(result.err, "File can't open\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(std::filesystem::is_directory(path("town.BMP")));
}

TEST_F(EndToEndTest, ReadErrorInTheMapStopsBeforeAnyPicture) {
  if (!testing::has_failing_files || !testing::can_make_symlinks()) {
    GTEST_SKIP() << (testing::has_failing_files ? testing::no_symlinks : testing::no_failing_files);
  }
  std::filesystem::create_symlink("/proc/self/mem", path("town.MAP"));
  const ProcessResult result = run({"town"});
  EXPECT_EQ(result.out, "Loading town.MAP\n");
  EXPECT_EQ(result.err, "File can't read\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(exists("town.BMP"));
}

TEST_F(EndToEndTest, PictureNeverOverwritesItsMap) {
  write_file(path("pic.BMP"), random_map_bytes);
  write_file(path("real.MAP"), random_map_bytes);
  const struct {
    std::string argument;
    std::string map_name;
    std::string bmp_name;
  } cases[] = {{"pic.BMP", "pic.BMP", "pic.BMP"}, {"link.BMP", "link.BMP", "link.BMP"}};
  for (const auto& c : cases) {
    if (c.argument == "link.BMP") {
      if (!testing::can_make_symlinks()) {
        std::printf("not checked: a symbolic link to the map (%s)\n", testing::no_symlinks);
        continue;
      }
      std::filesystem::create_symlink("real.MAP", path("link.BMP"));
    }
    const ProcessResult result = run({c.argument, "5"});
    EXPECT_EQ(result.out, "Loading " + c.map_name + "\nSaving " + c.bmp_name + "\n");
    EXPECT_EQ(result.err, "Picture would overwrite map\n");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(read_file(path("pic.BMP")), random_map_bytes);
  EXPECT_EQ(read_file(path("real.MAP")), random_map_bytes);
}

TEST_F(EndToEndTest, PictureThatDoesNotFitInMemory) {
  if (!testing::under_address_sanitizer && !testing::can_limit_address_space) {
    GTEST_SKIP() << testing::no_address_space_limit;
  }
  write_file(path("town.MAP"), random_map_bytes);
  ProcessOptions options;
  // Full detail, whose 96 MiB neither its buffer nor its file's mapping can have below the limit.
  std::string scale = "5";
  if (testing::under_address_sanitizer) {
    // The sanitizer reserves far more address space than any limit would allow, so its
    // allocator is told to refuse the picture instead, and to log its warning about that to
    // a file rather than to the tool's standard error. Full detail may be drawn into its
    // file's mapping, which asks the allocator for nothing: the refused picture is scale 6's
    // buffer of 8 MiB.
    options.environment = {
        "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=4:"
        "log_path=" +
        path("sanitizer").string()};
    scale = "6";
  } else {
    options.address_space_limit = 64u << 20;  // below the 96 MiB picture
  }
  const ProcessResult result = run({"town", scale}, options);
  EXPECT_EQ(result.out, "Loading town.MAP\n");
  EXPECT_EQ(result.err, "Memory Over\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(exists("town.BMP"));
}

TEST_F(EndToEndTest, FailedWriteIsReportedAndTheFileRemoved) {
  if (!testing::has_resource_limits) {
    GTEST_SKIP() << testing::no_resource_limits;
  }
  write_file(path("town.MAP"), random_map_bytes);
  ProcessOptions options;
  options.file_size_limit = 1u << 20;  // half of the scale-4 picture
  options.one_stream = true;
  const ProcessResult result = run({"town", "4"}, options);
  EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\nFile can't write\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(exists("town.BMP"));
}

}  // namespace
}  // namespace zonepix
