// The two headers of an uncompressed 16-bit BMP file.
//
//   byte  size  field             value
//   0     2     bfType            "BM"
//   2     4     bfSize            54 + 2 x width x height
//   6     2     bfReserved1       0
//   8     2     bfReserved2       0
//   10    4     bfOffBits         54: no colour table, no masks
//   14    4     biSize            40
//   18    4     biWidth           width
//   22    4     biHeight          height, positive: rows are stored bottom row first
//   26    2     biPlanes          1
//   28    2     biBitCount        16, read as X1R5G5B5 under BI_RGB, exactly Rgb555
//   30    4     biCompression     0 (BI_RGB)
//   34    4     biSizeImage       0
//   38..53      resolution and colour counts, all 0
//
// All values are little-endian. The format pads every row to a multiple of 4 bytes; the tool
// writes rows of 2 x width bytes with no fill, and so takes only widths for which that is
// already so (bmp_rows_need_no_fill).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zonepix {

inline constexpr std::size_t bmp_file_header_size = 14;
inline constexpr std::size_t bmp_info_header_size = 40;
inline constexpr std::size_t bmp_header_size = bmp_file_header_size + bmp_info_header_size;

using BmpHeader = std::array<std::uint8_t, bmp_header_size>;

// Both headers for a picture of width x height 16-bit pixels.
BmpHeader bmp_header(std::int32_t width, std::int32_t height);

// Whether a row of `width` 16-bit pixels is already a multiple of 4 bytes: an even width. The
// writer makes no fill bytes, so it takes only such widths; every picture the tool draws has
// one (checked at compile time where the run meets the scale table).
constexpr bool bmp_rows_need_no_fill(std::int32_t width) {
  return width % 2 == 0;
}

}  // namespace zonepix
