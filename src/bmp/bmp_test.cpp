#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bmp/bmp_header.h"
#include "bmp/bmp_writer.h"
#include "bmp/save_bmp.h"
#include "support/files.h"
#include "support/platform_support.h"
#include "support/reference.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// A width x height picture whose every word is its own place, y x width + x, so that a row
// or a word anywhere but in its own place shows.
testing::Picture numbered_picture(int width, int height) {
  return testing::make_picture(width, height, [&](int x, int y) { return y * width + x; });
}

Image image_of(const testing::Picture& picture) {
  Image image{picture.width, picture.height, make_image_buffer(picture.words.size())};
  std::copy(picture.words.begin(), picture.words.end(), image.pixels.get());
  return image;
}

// A sink that copies what it is given, call by call, and then spoils the list it was lent,
// which is its to use; it fails from call `fail_at` on (counting from 0).
class RecordingSink final : public BmpSink {
 public:
  explicit RecordingSink(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}

  bool write(std::span<ByteRange> ranges) override {
    if (calls.size() >= fail_at_) {
      calls.emplace_back();
      return false;
    }
    std::vector<std::vector<std::uint8_t>>& call = calls.emplace_back();
    for (ByteRange& range : ranges) {
      call.emplace_back(range.data, range.data + range.size);
      starts.push_back(range.data);
      range = {nullptr, 0};
    }
    return true;
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> all;
    for (const auto& call : calls) {
      for (const auto& piece : call) {
        all.insert(all.end(), piece.begin(), piece.end());
      }
    }
    return all;
  }

  std::vector<std::vector<std::vector<std::uint8_t>>> calls;  // the pieces of every call
  std::vector<const std::uint8_t*> starts;                    // where each piece lay

 private:
  std::size_t fail_at_;
};

TEST(BmpTest, HeadersOfTheEmptyPictureAndOfEveryScale) {
  const struct {
    std::int32_t width, height;
    std::uint32_t file_size;
  } cases[] = {{0, 0, 54},
               {128, 128, 32'822},
               {256, 256, 131'126},
               {512, 512, 524'342},
               {1'024, 1'024, 2'097'206},
               {6'144, 8'192, 100'663'350},
               {2'048, 2'048, 8'388'662}};
  for (const auto& c : cases) {
    const BmpHeader header = bmp_header(c.width, c.height);
    const std::vector<std::uint8_t> bytes(header.begin(), header.end());
    EXPECT_EQ(bytes, testing::bmp_headers(c.width, c.height)) << c.width << 'x' << c.height;
    EXPECT_EQ(u32_at(bytes, 2), c.file_size) << c.width << 'x' << c.height;
  }
}

TEST(BmpTest, EveryRowIsWrittenInItsPlaceBottomRowFirst) {
  // The rows go to the system 512 at a time, the first time with the headers: pictures of
  // fewer rows, of one batch exactly, and of several batches and a part of one.
  const struct {
    int width, height;
  } cases[] = {{0, 0}, {6, 1}, {4, 3}, {2, 511}, {2, 512}, {4, 1'025}, {2, 1'500}};
  const TempDir dir;
  for (const auto& c : cases) {
    const testing::Picture picture = numbered_picture(c.width, c.height);
    ASSERT_EQ(save_bmp((dir / "p.BMP").string(), image_of(picture), {}).status, SaveStatus::saved);
    EXPECT_EQ(testing::bmp_difference(read_file(dir / "p.BMP"), picture), "")
        << c.width << 'x' << c.height;
  }
}

TEST(BmpTest, SinkTakesTheFileInOrderAndTheRowsWhereTheyLie) {
  // What the sink is given is, byte for byte, the file that save_bmp writes: the header in
  // the first call, then whole rows bottom first, at most bmp_rows_per_write rows a call.
  const struct {
    std::int32_t width, height;
    std::size_t calls;
  } cases[] = {{0, 0, 1}, {4, 3, 1}, {2, 511, 1}, {2, 512, 2}, {2, 1'500, 3}, {6, 1'024, 2}};
  for (const auto& c : cases) {
    const testing::Picture picture = numbered_picture(c.width, c.height);
    const Image image = image_of(picture);
    RecordingSink sink;
    ASSERT_TRUE(write_bmp(image, sink));
    EXPECT_EQ(testing::bmp_difference(sink.bytes(), picture), "") << c.width << " x " << c.height;
    // A big-endian machine sends the header, then each row through its byte-swapped copy.
    const std::size_t calls = std::endian::native == std::endian::little
                                  ? c.calls
                                  : 1 + static_cast<std::size_t>(c.height);
    ASSERT_EQ(sink.calls.size(), calls) << c.width << " x " << c.height;
    EXPECT_EQ(sink.calls[0][0].size(), bmp_header_size);
    std::size_t rows = 0;
    for (const auto& call : sink.calls) {
      EXPECT_LE(call.size(), bmp_rows_per_write + 1);
      for (const auto& piece : call) {
        rows += piece.size() == static_cast<std::size_t>(2 * c.width) && c.width > 0;
      }
    }
    EXPECT_EQ(rows, static_cast<std::size_t>(c.height));
    if (std::endian::native == std::endian::little && c.height > 0) {
      // No copy of the picture: the bottom row is handed over where it lies.
      EXPECT_EQ(sink.starts[1], reinterpret_cast<const std::uint8_t*>(image.pixels.get() +
                                                                      (c.height - 1) * c.width));
    }
  }
}

TEST(BmpTest, FailingSinkIsCalledNoMore) {
  const Image image = image_of(numbered_picture(2, 1'500));
  for (const std::size_t fail_at : {0u, 1u, 2u}) {
    RecordingSink sink(fail_at);
    EXPECT_FALSE(write_bmp(image, sink)) << fail_at;
    EXPECT_EQ(sink.calls.size(), fail_at + 1) << fail_at;
  }
}

TEST(BmpTest, ExistingFileIsReplaced) {
  const TempDir dir;
  write_file(dir / "p.BMP", std::vector<std::uint8_t>(1'000, 0xAA));
  ASSERT_EQ(save_bmp((dir / "p.BMP").string(), Image{}, {}).status, SaveStatus::saved);
  EXPECT_EQ(std::filesystem::file_size(dir / "p.BMP"), 54u);
}

TEST(BmpTest, UncreatableFileCannotBeOpened) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "d.BMP");
  EXPECT_EQ(save_bmp((dir / "missing" / "p.BMP").string(), Image{}, {}).status,
            SaveStatus::cannot_open);
  EXPECT_EQ(save_bmp((dir / "d.BMP").string(), Image{}, {}).status, SaveStatus::cannot_open);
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
    EXPECT_EQ(save_bmp((dir / name).string(), Image{}, map).status, SaveStatus::would_overwrite_map)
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
  EXPECT_EQ(save_bmp((dir / "full.BMP").string(), Image{}, {}).status, SaveStatus::cannot_write);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "full.BMP"));
}

// Saves from many threads of one process run at once, each with its own file operations and
// its own record of what an interruption undoes: every picture is whole under its own name,
// new or replacing an older one; the name they all save holds one of them whole (which one
// finishes last is the threads' race; a save that gave that name up to the others after its
// tries fails, and leaves it whole); nothing else is left in the directory.
TEST(BmpTest, ManyThreadsSaveManyPicturesAtOnce) {
  const TempDir dir;
  constexpr int thread_count = 8;
  constexpr int rounds = 6;
  constexpr int names_each = 3;  // the last rounds replace the pictures of the first
  std::vector<Image> images;
  std::vector<std::vector<std::uint8_t>> expected;
  for (int t = 0; t < thread_count; ++t) {
    const testing::Picture picture = testing::make_picture(
        64 + 2 * t, 48 + t, [t](int x, int y) { return (x * 31 + y * 7 + t * 1'000) & 0x7FFF; });
    images.push_back(image_of(picture));
    expected.push_back(testing::bmp_of(picture));
  }
  const auto own_name = [&](int t, int round) {
    return dir.path() /
           ("t" + std::to_string(t) + "-" + std::to_string(round % names_each) + ".BMP");
  };
  const std::filesystem::path shared = dir.path() / "shared.BMP";
  std::atomic<int> failed = 0;
  std::vector<std::thread> threads;
  threads.reserve(thread_count);
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        if (save_bmp(own_name(t, round).string(), images[t], FileIdentity{}).status !=
            SaveStatus::saved) {
          ++failed;
        }
        save_bmp(shared.string(), images[t], FileIdentity{});
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failed, 0);
  std::vector<std::string> names = {"shared.BMP"};
  for (int t = 0; t < thread_count; ++t) {
    for (int round = 0; round < names_each; ++round) {
      EXPECT_TRUE(read_file(own_name(t, round)) == expected[t]) << own_name(t, round);
      names.push_back(own_name(t, round).filename().string());
    }
  }
  EXPECT_NE(std::find(expected.begin(), expected.end(), read_file(shared)), expected.end());
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    listed.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, names);
}

TEST(BmpTest, OddWidthIsAFaultOfTheCaller) {
  // A width that bmp_rows_need_no_fill refuses would need fill bytes, which the writer does not
  // make.
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  const TempDir dir;
  const Image image = image_of(numbered_picture(3, 2));
  EXPECT_DEATH(save_bmp((dir / "p.BMP").string(), image, {}), "bmp_rows_need_no_fill");
#endif
}

}  // namespace
}  // namespace zonepix
