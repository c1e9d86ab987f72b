#include <zonepix/zonepix.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messages/messages.h"
#include "support/files.h"
#include "support/random_bytes.h"
#include "support/reference.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

using testing::TempDir;

std::vector<std::uint8_t> random_map(std::uint32_t seed) {
  return testing::random_bytes(map_size, seed);
}

// A sink that keeps what it is given, and refuses from its call `fail_at` on.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
  bool write(std::span<const std::uint8_t> bytes) noexcept override {
    if (calls++ >= fail_at_) {
      return false;
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> data;
  std::size_t calls = 0;

 private:
  std::size_t fail_at_;
};

TEST(LibraryTest, EveryScaleDrawsWhatTheFormatsSay) {
  const std::vector<std::uint8_t> map = random_map(24);
  const testing::Picture full = testing::full_detail_picture(map);
  for (const testing::Scale& scale : testing::scales) {
    Picture picture;
    ASSERT_EQ(render(map, scale.number, picture), Status::ok);
    const testing::Picture expected = testing::reduced_picture(full, scale);
    EXPECT_EQ(picture_size(scale.number).width, scale.width);
    EXPECT_EQ(picture_size(scale.number).height, scale.height);
    ASSERT_EQ(picture.width(), scale.width);
    ASSERT_EQ(picture.height(), scale.height);
    EXPECT_TRUE(std::equal(expected.words.begin(), expected.words.end(), picture.pixels()))
        << "scale " << scale.number;

    // Into the caller's own buffer: the same words.
    std::vector<std::uint16_t> own(picture.pixel_count(), 0xFFFF);
    ASSERT_EQ(render_into(map, scale.number, own), Status::ok);
    EXPECT_EQ(own, expected.words) << "scale " << scale.number;

    // The sink is given the file, in order.
    VectorSink sink;
    ASSERT_EQ(write_bmp(picture.view(), sink), Status::ok);
    EXPECT_EQ(sink.data, testing::bmp_of(expected)) << "scale " << scale.number;
  }
}

TEST(LibraryTest, RefusalsLeaveNothingDrawn) {
  const std::vector<std::uint8_t> map = random_map(1);
  Picture picture;
  ASSERT_EQ(render(map, 1, picture), Status::ok);
  for (const int scale : {0, 7, -1, 2'147'483'647}) {
    EXPECT_EQ(render(map, scale, picture), Status::no_such_scale) << scale;
    EXPECT_EQ(picture.pixels(), nullptr);
    EXPECT_EQ(picture_size(scale).width, 0);
  }
  const std::span<const std::uint8_t> short_map(map.data(), map_size - 1);
  EXPECT_EQ(render(short_map, 4, picture), Status::short_map);
  std::vector<std::uint16_t> wrong(128 * 128 + 1, 7);
  EXPECT_EQ(render_into(map, 1, wrong), Status::unsupported_picture);
  EXPECT_EQ(render_into(short_map, 1, std::span(wrong).first(128 * 128)), Status::short_map);
  EXPECT_TRUE(std::all_of(wrong.begin(), wrong.end(), [](std::uint16_t w) { return w == 7; }));
}

TEST(LibraryTest, PicturesTheFormatCannotHoldAreRefusedBeforeAnyByte) {
  const std::vector<std::uint16_t> words(64, 0x1234);
  const PictureView cases[] = {{3, 2, words.data()},
                               {-2, 2, words.data()},
                               {2, -1, words.data()},
                               {2, 2, nullptr},
                               {65'536, 32'768, words.data()}};
  const TempDir dir;
  for (const PictureView& view : cases) {
    VectorSink sink;
    EXPECT_EQ(write_bmp(view, sink), Status::unsupported_picture) << view.width;
    EXPECT_EQ(sink.calls, 0u);
    EXPECT_EQ(save_bmp((dir / "x.BMP").string(), view), Status::unsupported_picture);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.BMP"));
  }
  // An empty picture is the 54-byte header alone.
  VectorSink sink;
  ASSERT_EQ(write_bmp({}, sink), Status::ok);
  EXPECT_EQ(sink.data, testing::bmp_headers(0, 0));
}

TEST(LibraryTest, ASinkThatRefusesStopsTheWriter) {
  Picture picture;
  ASSERT_EQ(render(random_map(2), 2, picture), Status::ok);
  for (const std::size_t fail_at : {0u, 1u}) {
    VectorSink sink(fail_at);
    EXPECT_EQ(write_bmp(picture.view(), sink), Status::sink_failed);
    EXPECT_EQ(sink.calls, fail_at + 1);
  }
}

TEST(LibraryTest, MessagesAreTheToolsOwnLines) {
  const struct {
    Status status;
    std::string_view line;
  } cases[] = {{Status::cannot_open, "File can't open\n"},
               {Status::cannot_read, "File can't read\n"},
               {Status::out_of_memory, "Memory Over\n"},
               {Status::would_overwrite_map, "Picture would overwrite map\n"},
               {Status::cannot_write, "File can't write\n"}};
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(message(c.status)) + "\n", c.line);
    EXPECT_EQ(failure_line(c.status), c.line);
  }
  EXPECT_EQ(message(Status::ok), "");
  EXPECT_NE(message(Status::short_map), message(Status::no_such_scale));
}

TEST(LibraryTest, LoadAndConvertAsTheToolDoes) {
  const TempDir dir;
  const std::vector<std::uint8_t> map = random_map(3);
  const std::vector<std::uint8_t> part(map.begin(), map.begin() + 9'000);
  testing::write_file(dir / "short.MAP", part);
  LoadedMap loaded;
  ASSERT_EQ(load_map((dir / "short.MAP").string(), loaded), Status::ok);
  std::vector<std::uint8_t> padded = part;
  padded.resize(map_size, 0);
  EXPECT_TRUE(std::equal(padded.begin(), padded.end(), loaded.bytes.begin()));
  EXPECT_EQ(load_map((dir / "none.MAP").string(), loaded), Status::cannot_open);
  EXPECT_EQ(load_map(dir.path().string(), loaded), Status::cannot_open);

  testing::write_file(dir / "m.MAP", map);
  ASSERT_EQ(convert((dir / "m.MAP").string(), (dir / "m.BMP").string(), 6), Status::ok);
  EXPECT_EQ(testing::bmp_difference(
                testing::read_file(dir / "m.BMP"),
                testing::reduced_picture(testing::full_detail_picture(map), testing::scale_of(6))),
            "");
  ASSERT_EQ(convert((dir / "m.MAP").string(), (dir / "m.BMP").string(), 9), Status::ok);
  EXPECT_EQ(testing::read_file(dir / "m.BMP"), testing::bmp_headers(0, 0));
  // The picture's name leads to the map itself: refused, the map left as it was.
  EXPECT_EQ(convert((dir / "m.MAP").string(), (dir / "m.MAP").string(), 1),
            Status::would_overwrite_map);
  EXPECT_EQ(testing::read_file(dir / "m.MAP"), map);
  EXPECT_EQ(convert((dir / "m.MAP").string(), (dir / "none" / "m.BMP").string(), 1),
            Status::cannot_open);
  EXPECT_EQ(map_name_for("maps.old/town"), "maps.old/town");
  EXPECT_EQ(picture_name_for("maps.old/town"), "maps.BMP");
  EXPECT_EQ(map_name_for("town"), "town.MAP");
}

// Records what a conversion tells, in order, as the tool's lines would say it.
class RecordedSteps final : public ConversionSteps {
 public:
  void loading(const std::string& map_file) noexcept override {
    told.push_back("loading " + map_file);
  }
  void saving(const std::string& picture_file) noexcept override {
    told.push_back("saving " + picture_file);
  }
  std::vector<std::string> told;
};

TEST(LibraryTest, AConversionTellsItsStepsAndDrawsEveryScale) {
  const TempDir dir;
  const std::vector<std::uint8_t> map = random_map(31);
  testing::write_file(dir / "m.MAP", map);
  const std::string map_file = (dir / "m.MAP").string();
  const std::string picture_file = (dir / "m.BMP").string();
  const std::string missing_map = (dir / "none.MAP").string();
  const std::string no_folder = (dir / "none" / "m.BMP").string();
  const std::vector<std::string> both = {"loading " + map_file, "saving " + picture_file};
  const testing::Picture full = testing::full_detail_picture(map);
  for (const testing::Scale& scale : testing::scales) {
    RecordedSteps steps;
    int system_error = -1;
    ASSERT_EQ(convert(map_file, picture_file, scale.number, system_error, steps), Status::ok);
    EXPECT_EQ(system_error, 0);
    EXPECT_EQ(steps.told, both);
    EXPECT_EQ(testing::bmp_difference(testing::read_file(dir / "m.BMP"),
                                      testing::reduced_picture(full, scale)),
              "")
        << "scale " << scale.number;
  }
  const struct {
    std::string map_file;
    std::string picture_file;
    int scale;
    Status status;
    std::vector<std::string> told;
  } cases[] = {
      {map_file, picture_file, 0, Status::ok, both},
      {missing_map, picture_file, 5, Status::cannot_open, {"loading " + missing_map}},
      {map_file,
       map_file,
       5,
       Status::would_overwrite_map,
       {"loading " + map_file, "saving " + map_file}},
      {map_file, no_folder, 5, Status::cannot_open, {"loading " + map_file, "saving " + no_folder}},
  };
  for (const auto& c : cases) {
    RecordedSteps steps;
    int system_error = 0;
    EXPECT_EQ(convert(c.map_file, c.picture_file, c.scale, system_error, steps), c.status)
        << c.picture_file;
    EXPECT_EQ(steps.told, c.told) << c.picture_file;
  }
  EXPECT_EQ(testing::read_file(dir / "m.MAP"), map);
}

TEST(LibraryTest, ManyThreadsAtOnceGiveWhatOneGives) {
  constexpr int threads = 8;
  const TempDir dir;
  std::vector<std::vector<std::uint8_t>> maps;
  std::vector<std::vector<std::uint8_t>> alone;
  for (int i = 0; i < threads; ++i) {
    maps.push_back(random_map(100 + static_cast<std::uint32_t>(i)));
    Picture picture;
    ASSERT_EQ(render(maps.back(), 1 + i % 6, picture), Status::ok);
    VectorSink sink;
    ASSERT_EQ(write_bmp(picture.view(), sink), Status::ok);
    alone.push_back(std::move(sink.data));
  }
  std::vector<Status> statuses(threads, Status::cannot_write);
  std::vector<std::thread> running;
  running.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      Picture picture;
      Status status = render(maps[static_cast<std::size_t>(i)], 1 + i % 6, picture);
      if (status == Status::ok) {
        status = save_bmp((dir / (std::to_string(i) + ".BMP")).string(), picture.view());
      }
      statuses[static_cast<std::size_t>(i)] = status;
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  for (int i = 0; i < threads; ++i) {
    EXPECT_EQ(statuses[static_cast<std::size_t>(i)], Status::ok) << i;
    EXPECT_EQ(testing::read_file(dir / (std::to_string(i) + ".BMP")),
              alone[static_cast<std::size_t>(i)])
        << i;
  }
}

// Steps that hold each conversion at its first until every one of them has reached it, so
// that they all run at once.
class Together final : public ConversionSteps {
 public:
  explicit Together(std::latch& all) : all_(all) {}
  void loading(const std::string& /*map_file*/) noexcept override { all_.arrive_and_wait(); }

 private:
  std::latch& all_;
};

// Full detail converted on many threads at once, each map into a picture of its own (drawn
// straight into its file, each on threads of its own, where the test folder's file system
// takes that way): every picture is its map's, byte for byte.
TEST(LibraryTest, ManyThreadsConvertAtFullDetailAtOnce) {
  constexpr int threads = 6;
  const TempDir dir;
  std::vector<std::vector<std::uint8_t>> maps;
  for (int i = 0; i < threads; ++i) {
    maps.push_back(random_map(200 + static_cast<std::uint32_t>(i)));
    testing::write_file(dir / (std::to_string(i) + ".MAP"), maps.back());
  }
  std::latch all(threads);
  std::vector<Status> statuses(threads, Status::cannot_write);
  std::vector<std::thread> running;
  running.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      Together steps(all);
      int system_error = 0;
      statuses[static_cast<std::size_t>(i)] =
          convert((dir / (std::to_string(i) + ".MAP")).string(),
                  (dir / (std::to_string(i) + ".BMP")).string(), 5, system_error, steps);
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  for (int i = 0; i < threads; ++i) {
    EXPECT_EQ(statuses[static_cast<std::size_t>(i)], Status::ok) << i;
    EXPECT_TRUE(testing::read_file(dir / (std::to_string(i) + ".BMP")) ==
                testing::bmp_of(testing::full_detail_picture(maps[static_cast<std::size_t>(i)])))
        << i;
  }
}

TEST(LibraryTest, APictureMovesAndHandsItsPixelsOver) {
  Picture first;
  ASSERT_EQ(render(random_map(5), 3, first), Status::ok);
  const std::uint16_t* pixels = first.pixels();
  Picture second(std::move(first));
  EXPECT_EQ(second.pixels(), pixels);
  EXPECT_EQ(first.pixels(), nullptr);  // NOLINT(bugprone-use-after-move): it is left empty
  EXPECT_EQ(first.width(), 0);
  first = std::move(second);
  EXPECT_EQ(first.pixels(), pixels);
  std::size_t alignment = 0;
  std::uint16_t* taken = first.release(alignment);
  EXPECT_EQ(taken, pixels);
  EXPECT_EQ(first.pixel_count(), 0u);
  release_pixels(taken, alignment);
}

}  // namespace
}  // namespace zonepix
