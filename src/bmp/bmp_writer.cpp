#include "bmp/bmp_writer.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <vector>

#include "bmp/bmp_header.h"

namespace zonepix {
namespace {

// The file stores every Rgb555 word low byte first. A little-endian machine holds the words
// that way already, so its rows go out where they lie, as a list of ranges, and the picture
// is never copied or flipped in memory; a big-endian machine sends each row through a copy
// with the two bytes of every word swapped.
constexpr bool words_in_file_order = std::endian::native == std::endian::little;

}  // namespace

bool write_bmp(const Image& image, BmpSink& sink) {
  assert(bmp_rows_need_no_fill(image.width));
  BmpHeader header = bmp_header(image.width, image.height);
  const auto width = static_cast<std::size_t>(image.width);
  const std::size_t row_bytes = width * sizeof(Rgb555);
  const auto row_at = [&](std::int32_t row) {
    return image.pixels.get() + static_cast<std::size_t>(row) * width;
  };

  if constexpr (!words_in_file_order) {
    std::array<ByteRange, 1> range = {{{header.data(), header.size()}}};
    if (!sink.write(range)) {
      return false;
    }
    std::vector<std::uint8_t> converted(row_bytes);
    for (std::int32_t row = image.height - 1; row >= 0; --row) {
      const Rgb555* words = row_at(row);
      for (std::size_t i = 0; i < width; ++i) {
        converted[2 * i] = static_cast<std::uint8_t>(words[i]);
        converted[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
      }
      range[0] = {converted.data(), row_bytes};
      if (!sink.write(range)) {
        return false;
      }
    }
    return true;
  }

  std::array<ByteRange, bmp_rows_per_write + 1> ranges{};
  ranges[0] = {header.data(), header.size()};
  std::size_t count = 1;
  for (std::int32_t row = image.height - 1; row >= 0; --row) {
    ranges[count++] = {reinterpret_cast<const std::uint8_t*>(row_at(row)), row_bytes};
    if (count == ranges.size()) {
      if (!sink.write(std::span(ranges.data(), count))) {
        return false;
      }
      count = 0;
    }
  }
  return sink.write(std::span(ranges.data(), count));
}

}  // namespace zonepix
