// Writing a list of byte ranges in order, resuming after short writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zonepix {

// One range of bytes to be written: a header, or a row of the picture where it lies.
struct ByteRange {
  const std::uint8_t* data;
  std::size_t size;
};

// Writes every byte of `ranges`, in order, through `write_some`, which is called with the
// ranges still to go and returns how many bytes it took from their front (it may take fewer
// than all, even part of one range), or a negative number on failure. Returns false on a
// failure, or when a call takes nothing, which would otherwise never end. `ranges` is used
// as working space: the front range is trimmed to what is left of it.
template <typename WriteSome>
bool write_all(std::span<ByteRange> ranges, WriteSome&& write_some) {
  while (!ranges.empty()) {
    if (ranges.front().size == 0) {
      ranges = ranges.subspan(1);
      continue;
    }
    const std::ptrdiff_t written = write_some(std::span<const ByteRange>(ranges));
    if (written <= 0) {
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (!ranges.empty() && left >= ranges.front().size) {
      left -= ranges.front().size;
      ranges = ranges.subspan(1);
    }
    if (left > 0) {
      ranges.front().data += left;
      ranges.front().size -= left;
    }
  }
  return true;
}

}  // namespace zonepix
