#include "support/expected_bmp.h"

namespace zonepix::testing {
namespace {

void put_u16(std::vector<std::uint8_t>& file, unsigned value) {
  file.push_back(static_cast<std::uint8_t>(value));
  file.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put_u32(std::vector<std::uint8_t>& file, std::uint32_t value) {
  put_u16(file, value & 0xFFFF);
  put_u16(file, value >> 16);
}

}  // namespace

std::vector<std::uint8_t> bmp_headers(int width, int height) {
  const auto pixel_bytes = static_cast<std::uint32_t>(2 * width * height);
  std::vector<std::uint8_t> file = {'B', 'M'};
  put_u32(file, 54 + pixel_bytes);  // file size
  put_u32(file, 0);                 // two reserved words
  put_u32(file, 54);                // offset of the pixels
  put_u32(file, 40);                // size of the information header
  put_u32(file, static_cast<std::uint32_t>(width));
  put_u32(file, static_cast<std::uint32_t>(height));  // positive: the bottom row comes first
  put_u16(file, 1);                                   // planes
  put_u16(file, 16);                                  // bits per pixel
  for (int field = 0; field < 6; ++field) {
    put_u32(file, 0);  // no compression, image size, resolutions, colours used and important
  }
  return file;
}

std::vector<std::uint8_t> uniform_bmp(int width, int height, std::uint16_t word) {
  std::vector<std::uint8_t> file = bmp_headers(width, height);
  file.reserve(file.size() +
               2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int i = 0; i < width * height; ++i) {
    put_u16(file, word);
  }
  return file;
}

}  // namespace zonepix::testing
