// The bytes of a picture's BMP file, the headers and then the rows bottom row first, handed to
// a sink in file order. The file save and the browser viewer's download both write through
// it, so the two give the same bytes.
#pragma once

#include <cstddef>
#include <span>

#include "common/image.h"
#include "platform/save/byte_range.h"

namespace zonepix {

// Where a BMP file's bytes go. write() takes the next bytes of the file, in order, as a list
// of byte ranges: the header first, then rows where they lie in the image buffer. The ranges
// are only valid during the call, and the list is the sink's to use as working space; a sink
// that keeps the bytes copies them before it returns. It returns false when it could not take
// them, and is then called no more.
class BmpSink {
 public:
  virtual bool write(std::span<ByteRange> ranges) = 0;

 protected:
  BmpSink() = default;
  BmpSink(const BmpSink&) = default;
  BmpSink& operator=(const BmpSink&) = default;
  ~BmpSink() = default;
};

// How many rows go to the sink in one call, besides the header in the first.
inline constexpr std::size_t bmp_rows_per_write = 512;

// Writes `image` as a 16-bit BMP to `sink`: both headers, then rows height - 1 down to 0,
// each as 2 x width bytes with every word low byte first. Each call takes up to
// bmp_rows_per_write rows. Returns false as soon as the sink fails. The width is one that
// bmp_rows_need_no_fill accepts.
bool write_bmp(const Image& image, BmpSink& sink);

}  // namespace zonepix
