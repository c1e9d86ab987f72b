#include "platform/save/byte_range.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace zonepix {
namespace {

// Bytes 0, 1, 2, ... cut into ranges of the given sizes, so that any byte that is written
// twice, skipped or moved shows in what arrives.
struct Numbered {
  std::vector<std::uint8_t> bytes;
  std::vector<ByteRange> ranges;

  explicit Numbered(const std::vector<std::size_t>& sizes) {
    bytes.resize(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
      ranges.push_back({bytes.data() + at, size});
      at += size;
    }
  }
};

// A writer that takes at most `most` bytes a call, as a pipe or a signal may leave a write.
struct ShortWriter {
  std::size_t most;
  std::vector<std::uint8_t> taken;
  int calls = 0;

  std::ptrdiff_t operator()(std::span<const ByteRange> ranges) {
    ++calls;
    std::size_t budget = most;
    for (const ByteRange& range : ranges) {
      const std::size_t part = std::min(budget, range.size);
      taken.insert(taken.end(), range.data, range.data + part);
      budget -= part;
      if (budget == 0) {
        break;
      }
    }
    return static_cast<std::ptrdiff_t>(most - budget);
  }
};

TEST(ByteRangeTest, ShortWritesAreResumedWhereTheyStopped) {
  const std::vector<std::size_t> sizes = {54, 0, 12, 12, 1, 300, 7};
  for (const std::size_t most : {1u, 5u, 11u, 12u, 53u, 54u, 55u, 1'000u}) {
    Numbered input(sizes);
    ShortWriter writer{most, {}};
    EXPECT_TRUE(write_all(input.ranges, writer)) << most;
    EXPECT_EQ(writer.taken, input.bytes) << most;
    // Every call but the last takes all it may: no call is wasted on an empty range.
    EXPECT_EQ(writer.calls, static_cast<int>((input.bytes.size() + most - 1) / most)) << most;
  }
}

TEST(ByteRangeTest, FailureOrNoProgressStops) {
  Numbered input({10, 10});
  int calls = 0;
  EXPECT_FALSE(write_all(input.ranges, [&](std::span<const ByteRange>) {
    ++calls;
    return calls == 1 ? std::ptrdiff_t{4} : std::ptrdiff_t{-1};
  }));
  EXPECT_EQ(calls, 2);
  Numbered stuck({10});
  EXPECT_FALSE(write_all(stuck.ranges, [](std::span<const ByteRange>) { return 0; }));
}

TEST(ByteRangeTest, NothingToWriteCallsNothing) {
  Numbered empty({0, 0});
  EXPECT_TRUE(write_all(empty.ranges, [](std::span<const ByteRange>) -> std::ptrdiff_t {
    ADD_FAILURE() << "called with nothing to write";
    return -1;
  }));
}

}  // namespace
}  // namespace zonepix
