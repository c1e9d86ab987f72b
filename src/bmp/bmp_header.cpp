#include "bmp/bmp_header.h"

#include <cassert>

namespace zonepix {
namespace {

// Writes little-endian values one after the other into a header.
class HeaderWriter {
 public:
  explicit HeaderWriter(BmpHeader& header) : header_(header) {}

  void put_u16(std::uint16_t value) {
    header_[at_++] = static_cast<std::uint8_t>(value);
    header_[at_++] = static_cast<std::uint8_t>(value >> 8);
  }
  void put_u32(std::uint32_t value) {
    put_u16(static_cast<std::uint16_t>(value));
    put_u16(static_cast<std::uint16_t>(value >> 16));
  }
  void put_i32(std::int32_t value) { put_u32(static_cast<std::uint32_t>(value)); }

  std::size_t written() const { return at_; }

 private:
  BmpHeader& header_;
  std::size_t at_ = 0;
};

}  // namespace

BmpHeader bmp_header(std::int32_t width, std::int32_t height) {
  const std::uint32_t pixel_bytes =
      2u * static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height);

  BmpHeader header{};
  HeaderWriter out(header);
  out.put_u16(0x4D42);                                                     // bfType: "BM"
  out.put_u32(static_cast<std::uint32_t>(bmp_header_size) + pixel_bytes);  // bfSize
  out.put_u16(0);                                                          // bfReserved1
  out.put_u16(0);                                                          // bfReserved2
  out.put_u32(static_cast<std::uint32_t>(bmp_header_size));                // bfOffBits
  out.put_u32(static_cast<std::uint32_t>(bmp_info_header_size));           // biSize
  out.put_i32(width);                                                      // biWidth
  out.put_i32(height);                                                     // biHeight
  out.put_u16(1);                                                          // biPlanes
  out.put_u16(16);                                                         // biBitCount
  out.put_u32(0);                                                          // biCompression
  out.put_u32(0);                                                          // biSizeImage
  out.put_i32(0);                                                          // biXPelsPerMeter
  out.put_i32(0);                                                          // biYPelsPerMeter
  out.put_u32(0);                                                          // biClrUsed
  out.put_u32(0);                                                          // biClrImportant
  assert(out.written() == bmp_header_size);
  return header;
}

}  // namespace zonepix
