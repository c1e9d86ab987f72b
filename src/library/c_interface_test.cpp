#include <zonepix/zonepix.h>
#include <zonepix/zonepix_c.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/platform_support.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

using testing::TempDir;

// Keeps what the writer gives; refuses from its call `fail_at` on.
struct Collected {
  std::vector<std::uint8_t> data;
  int calls = 0;
  int fail_at = -1;
};

int collect(void* context, const std::uint8_t* bytes, std::size_t size) {
  auto& collected = *static_cast<Collected*>(context);
  if (collected.calls++ == collected.fail_at) {
    return 0;
  }
  collected.data.insert(collected.data.end(), bytes, bytes + size);
  return 1;
}

class CppSink final : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) noexcept override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> data;
};

TEST(CInterfaceTest, MessagesAreTheStatusesLinesEndedByNul) {
  for (int status = ZONEPIX_OK; status <= ZONEPIX_SINK_FAILED; ++status) {
    EXPECT_EQ(zonepix_message(status), message(static_cast<Status>(status))) << status;
  }
  EXPECT_STREQ(zonepix_message(ZONEPIX_CANNOT_OPEN), "File can't open");
  EXPECT_STREQ(zonepix_message(ZONEPIX_OK), "");
  EXPECT_STREQ(zonepix_message(-1), "Unknown status");
  EXPECT_STREQ(zonepix_message(ZONEPIX_SINK_FAILED + 1), "Unknown status");
}

TEST(CInterfaceTest, TheVersionIsTheHeaders) {
  EXPECT_EQ(zonepix_version(), ZONEPIX_VERSION);
  EXPECT_EQ(ZONEPIX_VERSION, version_major * 10'000 + version_minor * 100 + version_patch);
}

TEST(CInterfaceTest, DrawingAndWritingGiveTheCppLibrarysBytes) {
  const std::vector<std::uint8_t> map = testing::random_bytes(map_size, 7);
  for (const int scale : {1, 2, 3, 4, 5, 6}) {
    std::int32_t width = -1;
    std::int32_t height = -1;
    ASSERT_EQ(zonepix_picture_size(scale, &width, &height), ZONEPIX_OK);
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    ASSERT_EQ(zonepix_render(map.data(), map.size(), scale, pixels.data(), pixels.size()),
              ZONEPIX_OK);
    Picture picture;
    ASSERT_EQ(render(map, scale, picture), Status::ok);
    EXPECT_TRUE(
        std::equal(pixels.begin(), pixels.end(), picture.words().begin(), picture.words().end()))
        << scale;
    Collected collected;
    ASSERT_EQ(zonepix_write_bmp(width, height, pixels.data(), collect, &collected), ZONEPIX_OK);
    CppSink sink;
    ASSERT_EQ(write_bmp(picture.view(), sink), Status::ok);
    EXPECT_EQ(collected.data, sink.data) << scale;
  }
}

TEST(CInterfaceTest, RefusalsAreTheirCodes) {
  const std::vector<std::uint8_t> map = testing::random_bytes(map_size, 8);
  std::vector<std::uint16_t> pixels(128 * 128);
  std::int32_t width = -1;
  std::int32_t height = -1;
  EXPECT_EQ(zonepix_picture_size(7, &width, &height), ZONEPIX_NO_SUCH_SCALE);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(zonepix_render(map.data(), map.size(), 0, pixels.data(), pixels.size()),
            ZONEPIX_NO_SUCH_SCALE);
  EXPECT_EQ(zonepix_render(map.data(), map.size() - 1, 1, pixels.data(), pixels.size()),
            ZONEPIX_SHORT_MAP);
  EXPECT_EQ(zonepix_render(map.data(), map.size(), 2, pixels.data(), pixels.size()),
            ZONEPIX_UNSUPPORTED_PICTURE);
  EXPECT_EQ(zonepix_write_bmp(3, 2, pixels.data(), collect, nullptr), ZONEPIX_UNSUPPORTED_PICTURE);
  for (const int fail_at : {0, 1}) {
    Collected collected;
    collected.fail_at = fail_at;
    EXPECT_EQ(zonepix_write_bmp(128, 128, pixels.data(), collect, &collected), ZONEPIX_SINK_FAILED);
    EXPECT_EQ(collected.calls, fail_at + 1);
  }
}

TEST(CInterfaceTest, ReadingKeepsTheSystemsError) {
  const TempDir dir;
  const std::vector<std::uint8_t> map = testing::random_bytes(map_size, 9);
  testing::write_file(dir / "m.MAP", map);
  std::vector<std::uint8_t> read(map_size);
  // The system's numbers: errno values, or on Windows GetLastError() values.
  const struct {
    std::string name;
    int status;
    int posix_error;
    int windows_error;
  } cases[] = {
      {(dir / "m.MAP").string(), ZONEPIX_OK, 0, 0},
      {(dir / "none.MAP").string(), ZONEPIX_CANNOT_OPEN, ENOENT, 2},         // FILE_NOT_FOUND
      {dir.path().string(), ZONEPIX_CANNOT_OPEN, EISDIR, 5},                 // ACCESS_DENIED
      {(dir / "m.MAP" / "x.MAP").string(), ZONEPIX_CANNOT_OPEN, ENOTDIR, 3}  // PATH_NOT_FOUND
  };
  for (const auto& c : cases) {
    const int expected = testing::on_windows ? c.windows_error : c.posix_error;
    int system_error = -1;
    EXPECT_EQ(zonepix_read_map(c.name.c_str(), read.data(), &system_error), c.status) << c.name;
    EXPECT_EQ(system_error, expected) << c.name;
    system_error = -1;
    EXPECT_EQ(zonepix_convert(c.name.c_str(), (dir / "p.BMP").string().c_str(), 1, &system_error),
              c.status)
        << c.name;
    EXPECT_EQ(system_error, expected) << c.name;
    LoadedMap loaded;
    system_error = -1;
    EXPECT_EQ(static_cast<int>(load_map(c.name, loaded, system_error)), c.status);
    EXPECT_EQ(system_error, expected) << c.name;
  }
  EXPECT_EQ(zonepix_read_map((dir / "m.MAP").string().c_str(), read.data(), nullptr), ZONEPIX_OK);
  EXPECT_EQ(read, map);
}

TEST(CInterfaceTest, SavingAndConvertingWriteTheToolsFile) {
  const TempDir dir;
  const std::vector<std::uint8_t> map = testing::random_bytes(map_size, 10);
  testing::write_file(dir / "m.MAP", map);
  int system_error = -1;
  ASSERT_EQ(zonepix_convert((dir / "m.MAP").string().c_str(), (dir / "c.BMP").string().c_str(), 2,
                            &system_error),
            ZONEPIX_OK);
  EXPECT_EQ(system_error, 0);
  Picture picture;
  ASSERT_EQ(render(map, 2, picture), Status::ok);
  ASSERT_EQ(zonepix_save_bmp((dir / "s.BMP").string().c_str(), picture.width(), picture.height(),
                             picture.pixels(), nullptr),
            ZONEPIX_OK);
  CppSink sink;
  ASSERT_EQ(write_bmp(picture.view(), sink), Status::ok);
  EXPECT_EQ(testing::read_file(dir / "c.BMP"), sink.data);
  EXPECT_EQ(testing::read_file(dir / "s.BMP"), sink.data);
  EXPECT_EQ(zonepix_convert((dir / "m.MAP").string().c_str(), (dir / "m.MAP").string().c_str(), 1,
                            nullptr),
            ZONEPIX_WOULD_OVERWRITE_MAP);
}

// Whether the folder `dir` takes a new file from this process although its write bits are off,
// as it does for root.
bool writes_read_only_folders(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / "probe";
  std::FILE* const made = std::fopen(probe.string().c_str(), "wb");
  if (made == nullptr) {
    return false;
  }
  std::fclose(made);
  std::filesystem::remove(probe);
  return true;
}

TEST(CInterfaceTest, SavingKeepsTheSystemsError) {
  const TempDir dir;
  const std::vector<std::uint8_t> map = testing::random_bytes(map_size, 11);
  testing::write_file(dir / "m.MAP", map);
  std::filesystem::create_directory(dir / "locked");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const char* const locked_skip = !testing::has_posix_permissions ? testing::no_posix_permissions
                                  : writes_read_only_folders(dir / "locked")
                                      ? "this process writes read-only folders (root)"
                                      : nullptr;
  std::filesystem::create_directory(dir / "d.BMP");
  testing::write_file(dir / "kept.BMP", {1, 2, 3});
  std::filesystem::permissions(dir / "kept.BMP", std::filesystem::perms::owner_read);
  Picture picture;
  ASSERT_EQ(render(map, 1, picture), Status::ok);
  // The system's numbers: errno values, or on Windows GetLastError() values; a save that
  // refuses by itself gives none.
  const struct {
    std::string name;
    const char* skip;
    int status;
    int posix_error;
    int windows_error;
  } cases[] = {
      {(dir / "none" / "p.BMP").string(), nullptr, ZONEPIX_CANNOT_OPEN, ENOENT, 2},  // NOT_FOUND
      {(dir / "locked" / "p.BMP").string(), locked_skip, ZONEPIX_CANNOT_OPEN, EACCES, 5},
      {"/dev/full", testing::has_failing_files ? nullptr : testing::no_failing_files,
       ZONEPIX_CANNOT_WRITE, ENOSPC, 112},                                     // DISK_FULL
      {(dir / "d.BMP").string(), nullptr, ZONEPIX_CANNOT_OPEN, 0, 0},          // a directory
      {(dir / "kept.BMP").string(), nullptr, ZONEPIX_CANNOT_OPEN, 0, 0},       // read-only
      {(dir / "m.MAP").string(), nullptr, ZONEPIX_WOULD_OVERWRITE_MAP, 0, 0},  // convert's
  };
  for (const auto& c : cases) {
    if (c.skip != nullptr) {
      std::printf("not checked: %s (%s)\n", c.name.c_str(), c.skip);
      continue;
    }
    const int expected = testing::on_windows ? c.windows_error : c.posix_error;
    int system_error = -1;
    EXPECT_EQ(zonepix_convert((dir / "m.MAP").string().c_str(), c.name.c_str(), 1, &system_error),
              c.status)
        << c.name;
    EXPECT_EQ(system_error, expected) << c.name;
    if (c.status == ZONEPIX_WOULD_OVERWRITE_MAP) {
      continue;  // only convert knows the map
    }
    system_error = -1;
    EXPECT_EQ(zonepix_save_bmp(c.name.c_str(), picture.width(), picture.height(), picture.pixels(),
                               &system_error),
              c.status)
        << c.name;
    EXPECT_EQ(system_error, expected) << c.name;
    system_error = -1;
    EXPECT_EQ(static_cast<int>(save_bmp(c.name, picture.view(), system_error)), c.status);
    EXPECT_EQ(system_error, expected) << c.name;
  }
  EXPECT_EQ(testing::read_file(dir / "kept.BMP"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(dir / "locked" / "p.BMP"));
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

#ifndef _WIN32
// With ZONEPIX_REFUSE_LINKS, what stands at the picture's name and is not a regular file with
// one name is refused and left as it was, and so is whatever it leads to: the save's own look
// decides, before anything is opened for writing. A pipe that nobody reads is refused at once
// rather than waited for.
TEST(CInterfaceTest, RefusingLinksLeavesEveryOtherKindAtTheNameAsItWas) {
  namespace fs = std::filesystem;
  const TempDir dir;
  fs::create_directory(dir / "tree");
  fs::create_directory(dir / "outside");
  const std::vector<std::uint8_t> map = testing::random_bytes(map_size, 11);
  const std::vector<std::uint8_t> kept = {'k', 'e', 'p', 't'};
  testing::write_file(dir / "tree" / "m.MAP", map);
  testing::write_file(dir / "outside" / "target", kept);
  const std::string map_name = (dir / "tree" / "m.MAP").string();
  const fs::path picture = dir / "tree" / "m.BMP";
  const struct {
    const char* what;
    std::function<int()> plant;
  } planted[] = {
      {"a link to a file outside",
       [&] { return symlink((dir / "outside" / "target").c_str(), picture.c_str()); }},
      {"a link that leads nowhere",
       [&] { return symlink((dir / "outside" / "made").c_str(), picture.c_str()); }},
      {"a pipe that nobody reads", [&] { return mkfifo(picture.c_str(), 0666); }},
      {"a second name of a file outside",
       [&] { return link((dir / "outside" / "target").c_str(), picture.c_str()); }},
  };
  for (const auto& plant : planted) {
    SCOPED_TRACE(plant.what);
    fs::remove(picture);
    ASSERT_EQ(plant.plant(), 0);
    const fs::file_status before = fs::symlink_status(picture);
    // Stopped at the first that is not refused: a pipe would keep the save waiting.
    ASSERT_EQ(zonepix_convert_flags(map_name.c_str(), picture.string().c_str(), 1,
                                    ZONEPIX_REFUSE_LINKS, nullptr),
              ZONEPIX_CANNOT_OPEN);
    EXPECT_EQ(fs::symlink_status(picture).type(), before.type());
    EXPECT_EQ(fs::symlink_status(picture).permissions(), before.permissions());
    EXPECT_EQ(testing::read_file(dir / "outside" / "target"), kept);
    EXPECT_FALSE(fs::exists(dir / "outside" / "made"));
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "tree")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"m.BMP", "m.MAP"}));
  }
  Picture drawn;
  ASSERT_EQ(render(map, 1, drawn), Status::ok);
  CppSink tools;
  ASSERT_EQ(write_bmp(drawn.view(), tools), Status::ok);
  // A regular file of one name is replaced, and a missing one made, as without the flag.
  fs::remove(picture);
  testing::write_file(picture, kept);
  EXPECT_EQ(zonepix_convert_flags(map_name.c_str(), picture.string().c_str(), 1,
                                  ZONEPIX_REFUSE_LINKS, nullptr),
            ZONEPIX_OK);
  EXPECT_EQ(testing::read_file(picture), tools.data);
  fs::remove(picture);
  EXPECT_EQ(zonepix_convert_flags(map_name.c_str(), picture.string().c_str(), 1,
                                  ZONEPIX_REFUSE_LINKS, nullptr),
            ZONEPIX_OK);
  EXPECT_EQ(testing::read_file(picture), tools.data);
  // Without the flag, a link is written through, as zonepix_convert writes it.
  fs::remove(picture);
  fs::create_symlink(dir / "outside" / "target", picture);
  EXPECT_EQ(zonepix_convert_flags(map_name.c_str(), picture.string().c_str(), 1, 0, nullptr),
            ZONEPIX_OK);
  EXPECT_EQ(testing::read_file(dir / "outside" / "target"), tools.data);
}
#endif

}  // namespace
}  // namespace zonepix
