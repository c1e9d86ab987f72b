// Runs the built zonepix in a fresh directory and checks what a user sees: its two streams,
// its exit status and the files it leaves behind.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp/bmp_header.h"
#include "mapfile/map_file.h"
#include "render/colour_tables.h"
#include "render/render_image.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

class EndToEndTest : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    options.directory = dir_.path();
    return testing::run_process(ZONEPIX_BINARY, arguments, options);
  }

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(path(name)));
  }
  std::uintmax_t size_of(const std::string& name) const {
    return std::filesystem::file_size(path(name));
  }
  // The names in the working directory, so that a test can see that nothing else appeared.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

const std::vector<std::uint8_t> random_map_bytes = random_bytes(map_file_size, 5);

std::vector<std::uint8_t> header_only_bmp() {
  const BmpHeader header = bmp_header(0, 0);
  return {header.begin(), header.end()};
}

// The BMP that the tool should write for `bytes` at `scale`, computed in this process.
std::vector<std::uint8_t> expected_bmp(const std::vector<std::uint8_t>& bytes, int scale) {
  MapFile map;
  std::copy_n(bytes.begin(), std::min(bytes.size(), map_file_size), map.bytes.begin());
  auto tables = std::make_unique<ColourTables>();
  build_colour_tables(map, *tables);
  Image image;
  EXPECT_EQ(render_image(scale, map, *tables, image), RenderStatus::rendered);
  const BmpHeader header = bmp_header(image.width, image.height);
  std::vector<std::uint8_t> file(header.begin(), header.end());
  for (std::int32_t row = image.height - 1; row >= 0; --row) {
    for (std::int32_t x = 0; x < image.width; ++x) {
      const Rgb555 word = image.pixels[static_cast<std::size_t>(row * image.width + x)];
      file.push_back(static_cast<std::uint8_t>(word));
      file.push_back(static_cast<std::uint8_t>(word >> 8));
    }
  }
  return file;
}

TEST_F(EndToEndTest, NoArgumentShowsUsage) {
  const ProcessResult result = run({});
  EXPECT_EQ(result.out, "zonepix <FIELD[.MAP]>\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(listing().empty());
}

TEST_F(EndToEndTest, ConvertsAtTheDefaultScale) {
  write_file(path("town.MAP"), random_map_bytes);
  const ProcessResult result = run({"town"});
  EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path("town.BMP")), expected_bmp(random_map_bytes, 4));
  EXPECT_EQ(listing(), (std::vector<std::string>{"town.BMP", "town.MAP"}));
}

TEST_F(EndToEndTest, EveryScaleWritesItsPicture) {
  write_file(path("town.MAP"), random_map_bytes);
  const struct {
    std::string text;
    std::uintmax_t size;
  } cases[] = {{"1", 32'822},    {"2", 131'126},     {"3", 524'342},
               {"4", 2'097'206}, {"5", 100'663'350}, {"6", 8'388'662}};
  for (const auto& c : cases) {
    const ProcessResult result = run({"town.MAP", c.text, "extra"});
    EXPECT_EQ(result.status, 0) << c.text;
    EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
    EXPECT_EQ(size_of("town.BMP"), c.size) << c.text;
  }
  // The last run was scale 6; check it byte for byte.
  EXPECT_EQ(read_file(path("town.BMP")), expected_bmp(random_map_bytes, 6));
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
    EXPECT_EQ(read_file(path("town.BMP")), header_only_bmp()) << text;
  }
}

TEST_F(EndToEndTest, ShortAndLongMapsAreAccepted) {
  const std::vector<std::uint8_t> empty;
  write_file(path("empty.MAP"), empty);
  const ProcessResult result = run({"empty", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path("empty.BMP")), expected_bmp(empty, 1));

  std::vector<std::uint8_t> long_map = random_map_bytes;
  long_map.resize(map_file_size + 5'000, 0xEE);
  write_file(path("long.MAP"), long_map);
  EXPECT_EQ(run({"long", "3"}).status, 0);
  EXPECT_EQ(read_file(path("long.BMP")), expected_bmp(random_map_bytes, 3));
}

TEST_F(EndToEndTest, ExistingPictureIsReplaced) {
  write_file(path("town.MAP"), random_map_bytes);
  write_file(path("town.BMP"), std::vector<std::uint8_t>(100'000, 0x55));
  EXPECT_EQ(run({"town", "1"}).status, 0);
  EXPECT_EQ(read_file(path("town.BMP")), expected_bmp(random_map_bytes, 1));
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
  std::filesystem::create_symlink("real.MAP", path("link.BMP"));
  const struct {
    std::string argument;
    std::string map_name;
    std::string bmp_name;
  } cases[] = {{"pic.BMP", "pic.BMP", "pic.BMP"}, {"link.BMP", "link.BMP", "link.BMP"}};
  for (const auto& c : cases) {
    const ProcessResult result = run({c.argument, "5"});
    EXPECT_EQ(result.out, "Loading " + c.map_name + "\nSaving " + c.bmp_name + "\n");
    EXPECT_EQ(result.err, "Picture would overwrite map\n");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(read_file(path("pic.BMP")), random_map_bytes);
  EXPECT_EQ(read_file(path("real.MAP")), random_map_bytes);
}

TEST_F(EndToEndTest, PictureThatDoesNotFitInMemory) {
  write_file(path("town.MAP"), random_map_bytes);
  ProcessOptions options;
  if (under_address_sanitizer) {
    // The sanitizer reserves far more address space than any limit would allow, so its
    // allocator is told to refuse the picture instead, and to log its warning about that to
    // a file rather than to the tool's standard error.
    options.environment = {
        "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64:"
        "log_path=" +
        (dir_ / "sanitizer").string()};
  } else {
    options.address_space_limit = 64u << 20;  // below the 96 MiB picture
  }
  const ProcessResult result = run({"town", "5"}, options);
  EXPECT_EQ(result.out, "Loading town.MAP\n");
  EXPECT_EQ(result.err, "Memory Over\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(exists("town.BMP"));
}

TEST_F(EndToEndTest, FailedWriteIsReportedAndTheFileRemoved) {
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
