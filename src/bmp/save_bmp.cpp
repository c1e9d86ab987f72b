#include "bmp/save_bmp.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <vector>

#include "bmp/bmp_header.h"
#include "platform/output_file.h"

namespace zonepix {
namespace {

// How many rows go to the system in one call. The rows are handed over where they lie, as a
// list of byte ranges, so the picture is never copied or flipped in memory.
constexpr std::size_t rows_per_write = 512;

// The file stores every Rgb555 word low byte first. A little-endian machine holds the words
// that way already, so its rows go out as they are; a big-endian machine sends each row
// through a copy with the two bytes of every word swapped.
constexpr bool words_in_file_order = std::endian::native == std::endian::little;

// The headers, then rows height-1 down to 0.
bool write_bmp(platform::OutputFile& file, const Image& image) {
  BmpHeader header = bmp_header(image.width, image.height);
  const auto width = static_cast<std::size_t>(image.width);
  const std::size_t row_bytes = width * sizeof(Rgb555);
  const auto row_at = [&](std::int32_t row) {
    return image.pixels.get() + static_cast<std::size_t>(row) * width;
  };

  if constexpr (!words_in_file_order) {
    std::array<ByteRange, 1> range = {{{header.data(), header.size()}}};
    if (!file.write(range)) {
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
      if (!file.write(range)) {
        return false;
      }
    }
    return true;
  }

  std::array<ByteRange, rows_per_write + 1> ranges{};
  ranges[0] = {header.data(), header.size()};
  std::size_t count = 1;
  for (std::int32_t row = image.height - 1; row >= 0; --row) {
    ranges[count++] = {reinterpret_cast<const std::uint8_t*>(row_at(row)), row_bytes};
    if (count == ranges.size()) {
      if (!file.write(std::span(ranges.data(), count))) {
        return false;
      }
      count = 0;
    }
  }
  return file.write(std::span(ranges.data(), count));
}

}  // namespace

SaveStatus save_bmp(const std::string& file_name, const Image& image, const FileIdentity& map) {
  // Every width the tool draws is even, which keeps each row a multiple of 4 bytes, as the
  // format asks, with no fill bytes.
  assert(image.width % 2 == 0);
  platform::OutputFile file;
  switch (file.create(file_name, map)) {
    case platform::CreateStatus::created:
      break;
    case platform::CreateStatus::cannot_open:
      return SaveStatus::cannot_open;
    case platform::CreateStatus::cannot_write:
      return SaveStatus::cannot_write;
    case platform::CreateStatus::is_the_map:
      return SaveStatus::would_overwrite_map;
  }
  if (!write_bmp(file, image) || !file.finish()) {
    return SaveStatus::cannot_write;
  }
  return SaveStatus::saved;
}

}  // namespace zonepix
