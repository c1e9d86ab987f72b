// Any bytes as a map, at any scale: the picture must have its scale's size, every pixel must
// be a colour the channel levels can give, and the headers must describe the picture.
//
// The first input byte picks the scale, the rest is the map file, of any length. Full detail
// takes seconds a run under the sanitizers, so it is drawn only when the first byte is 0xFF
// and the environment sets ZONEPIX_FUZZ_FULL_DETAIL=1; CI does that for a few fixed inputs.
// While fuzzing, a first byte of 0xFF picks scale 6 instead.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "bmp/bmp_header.h"
#include "mapfile/map_file.h"
#include "render/colour_tables.h"
#include "render/render_image.h"
#include "render/scale_table.h"

namespace {

using namespace zonepix;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

std::uint32_t u32_at(const BmpHeader& header, std::size_t at) {
  return header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
         static_cast<std::uint32_t>(header[at + 3]) << 24;
}

// Mostly the small scales, which run fastest; scales 4 and 6 one input in six; numbers that are
// no scale one in ten.
bool full_detail_allowed = false;

int scale_for(std::uint8_t selector) {
  if (selector == 0xFF && full_detail_allowed) {
    return 5;
  }
  constexpr int choices[32] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2,  3, 1, 2, 3, 1,
                               2, 3, 1, 2, 3, 1, 2, 3, 0, 7, -1, 4, 4, 4, 6, 6};
  return choices[selector % 32];
}

// Every word a colour that the channel levels can give: bit 15 clear, red 4 to 31, green 4 to
// 28, blue 4 to 29. Written out by hand and kept free of coverage tracing: this loop is the
// fuzzer's own, and traced comparisons here would cost more than the code under test.
__attribute__((no_sanitize("coverage"))) bool all_in_range(const Rgb555* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned word = words[i];
    const unsigned red = (word >> 10) & 31;
    const unsigned green = (word >> 5) & 31;
    const unsigned blue = word & 31;
    if ((word & 0x8000) != 0 || red < 4 || green < 4 || green > 28 || blue < 4 || blue > 29) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* setting = std::getenv("ZONEPIX_FUZZ_FULL_DETAIL");
  full_detail_allowed = setting != nullptr && std::string_view(setting) == "1";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const int scale = scale_for(data[0]);
  MapFile map;
  std::memcpy(map.bytes.data(), data + 1, std::min(size - 1, map_file_size));

  auto tables = std::make_unique<ColourTables>();
  build_colour_tables(map, *tables);
  for (const auto& table : tables->level_colours) {
    check(all_in_range(table.data(), table.size()));
  }
  for (const auto& quadrants : tables->quadrants) {
    check(all_in_range(quadrants.data(), quadrants.size()));
  }

  Image image;
  const RenderStatus status = render_image(scale, map, *tables, image);
  const ScaleEntry* entry = find_scale(scale);
  if (entry == nullptr) {
    check(status == RenderStatus::no_such_scale && image.width == 0 && image.height == 0 &&
          !image.pixels);
  } else {
    check(status == RenderStatus::rendered && image.width == entry->width &&
          image.height == entry->height && image.pixels);
    const Rgb555* pixels = image.pixels.get();
    check(all_in_range(pixels, image.pixel_count()));
  }

  const BmpHeader header = bmp_header(image.width, image.height);
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  check(header[0] == 'B' && header[1] == 'M');
  check(u32_at(header, 2) == 54 + 2 * width * height);
  check(u32_at(header, 6) == 0 && u32_at(header, 10) == 54 && u32_at(header, 14) == 40);
  check(u32_at(header, 18) == width && u32_at(header, 22) == height);
  check(u32_at(header, 26) == (16u << 16 | 1u));
  for (std::size_t at = 30; at < 54; at += 4) {
    check(u32_at(header, at) == 0);
  }
  return 0;
}
