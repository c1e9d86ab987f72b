#include "common/pieces.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace zonepix {
namespace {

// Bytes 0, 1, 2, ... cut into pieces of the given sizes, so that any byte that is written
// twice, skipped or moved shows in what arrives.
struct Numbered {
  std::vector<std::uint8_t> bytes;
  std::vector<Piece> pieces;

  explicit Numbered(const std::vector<std::size_t>& sizes) {
    bytes.resize(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
      pieces.push_back({bytes.data() + at, size});
      at += size;
    }
  }
};

// A writer that takes at most `most` bytes a call, as a pipe or a signal may leave a write.
struct ShortWriter {
  std::size_t most;
  std::vector<std::uint8_t> taken;
  int calls = 0;

  std::ptrdiff_t operator()(std::span<const Piece> pieces) {
    ++calls;
    std::size_t budget = most;
    for (const Piece& piece : pieces) {
      const std::size_t part = std::min(budget, piece.size);
      taken.insert(taken.end(), piece.data, piece.data + part);
      budget -= part;
      if (budget == 0) {
        break;
      }
    }
    return static_cast<std::ptrdiff_t>(most - budget);
  }
};

TEST(PiecesTest, ShortWritesAreResumedWhereTheyStopped) {
  const std::vector<std::size_t> sizes = {54, 0, 12, 12, 1, 300, 7};
  for (const std::size_t most : {1u, 5u, 11u, 12u, 53u, 54u, 55u, 1'000u}) {
    Numbered input(sizes);
    ShortWriter writer{most, {}};
    EXPECT_TRUE(write_all_pieces(input.pieces, writer)) << most;
    EXPECT_EQ(writer.taken, input.bytes) << most;
  }
}

TEST(PiecesTest, FailureOrNoProgressStops) {
  Numbered input({10, 10});
  int calls = 0;
  EXPECT_FALSE(write_all_pieces(input.pieces, [&](std::span<const Piece>) {
    ++calls;
    return calls == 1 ? std::ptrdiff_t{4} : std::ptrdiff_t{-1};
  }));
  EXPECT_EQ(calls, 2);
  Numbered stuck({10});
  EXPECT_FALSE(write_all_pieces(stuck.pieces, [](std::span<const Piece>) { return 0; }));
}

TEST(PiecesTest, NothingToWriteCallsNothing) {
  Numbered empty({0, 0});
  EXPECT_TRUE(write_all_pieces(empty.pieces, [](std::span<const Piece>) -> std::ptrdiff_t {
    ADD_FAILURE() << "called with nothing to write";
    return -1;
  }));
}

}  // namespace
}  // namespace zonepix
