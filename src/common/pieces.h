// Writing a list of byte ranges in order, resuming after short writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zonepix {

// One range of bytes to be written: a header, or a row of the picture where it lies.
struct Piece {
  const std::uint8_t* data;
  std::size_t size;
};

// Writes every byte of `pieces`, in order, through `write_some`, which is called with the
// pieces still to go and returns how many bytes it took from their front (it may take fewer
// than all, even part of one piece), or a negative number on failure. Returns false on a
// failure, or when a call takes nothing, which would otherwise never end. `pieces` is used
// as working space: the front piece is trimmed to what is left of it.
template <typename WriteSome>
bool write_all_pieces(std::span<Piece> pieces, WriteSome&& write_some) {
  while (!pieces.empty()) {
    if (pieces.front().size == 0) {
      pieces = pieces.subspan(1);
      continue;
    }
    const std::ptrdiff_t written = write_some(std::span<const Piece>(pieces));
    if (written <= 0) {
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (!pieces.empty() && left >= pieces.front().size) {
      left -= pieces.front().size;
      pieces = pieces.subspan(1);
    }
    if (left > 0) {
      pieces.front().data += left;
      pieces.front().size -= left;
    }
  }
  return true;
}

}  // namespace zonepix
