// The BMP files the tool should write, built in the tests from the format's fields alone.
#pragma once

#include <cstdint>
#include <vector>

namespace zonepix::testing {

// The 54 bytes of headers of a 16-bit BMP of `width` x `height` pixels, field by field.
std::vector<std::uint8_t> bmp_headers(int width, int height);

// The whole BMP of a `width` x `height` picture whose every pixel is `word`.
std::vector<std::uint8_t> uniform_bmp(int width, int height, std::uint16_t word);

}  // namespace zonepix::testing
