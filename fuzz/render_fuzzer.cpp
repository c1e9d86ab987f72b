// Any bytes as a map, at any scale: the picture must have its scale's size, sampled pixels
// must be what the map's bytes describe, every colour-table word a colour that the channel
// levels can give, and the headers must describe the picture.
//
// The first input byte picks the scale, the rest is the map file, of any length. Most runs
// draw scale 1, which takes a fraction of a millisecond under the sanitizers; the larger
// scales take up to a hundred times as long, so an input that asks for one gets it only when
// its bytes hash to one value in a few (in 64 for scales 4 and 6), and scale 1 otherwise.
// Full detail takes seconds a run, so it is drawn only when the first byte is 0xFF and the
// environment sets ZONEPIX_FUZZ_FULL_DETAIL=1; CI does that for a few fixed inputs.
//
// The pixels are checked against the tests' reference (tests/support/reference.h), which is
// written from the map format apart from the renderer, and sampled: a few dozen pixels a run, at
// places that the input decides. Only bit 15, clear in every pixel and set in the word a drawing
// starts from, is checked for every pixel.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "bmp/bmp_header.h"
#include "mapfile/map_file.h"
#include "render/colour_tables.h"
#include "render/render_image.h"
#include "render/scale_table.h"
#include "support/reference.h"

namespace {

using namespace zonepix;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

bool full_detail_allowed = false;

// FNV-1a over the input, eight bytes at a time so that it costs little beside the drawing.
std::uint32_t hash_of(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 14'695'981'039'346'656'037u;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, sizeof word);
    hash = (hash ^ word) * 1'099'511'628'211u;
  }
  for (; i < size; ++i) {
    hash = (hash ^ data[i]) * 1'099'511'628'211u;
  }
  return static_cast<std::uint32_t>(hash ^ hash >> 32);
}

// Selector bits 0-2 say what an input asks for: scale 1 (0 to 2), 2 (3), 3 (4), 4 (5), 6 (6)
// or a number that is no scale (7; bits 3-5 say which). The larger scales cost more to draw,
// so of the inputs that ask for one only those whose hash is a multiple of `one_in` get it,
// and the others scale 1.
int scale_for(std::uint8_t selector, std::uint32_t hash) {
  if (selector == 0xFF && full_detail_allowed) {
    return 5;
  }
  constexpr struct {
    int scale;
    std::uint32_t one_in;
  } asks[8] = {{1, 1}, {1, 1}, {1, 1}, {2, 2}, {3, 8}, {4, 64}, {6, 64}, {0, 1}};
  constexpr std::array<int, 8> no_scales = {0, 7, -1, 8, INT_MIN, INT_MAX, -5, 100};
  const auto& ask = asks[selector & 7];
  if (ask.scale == 0) {
    return no_scales[(selector >> 3) & 7];
  }
  return hash % ask.one_in == 0 ? ask.scale : 1;
}

// Every word a colour that the channel levels can give: bit 15 clear, red 4 to 31, green 4 to
// 28, blue 4 to 29.
bool all_in_range(const Rgb555* words, std::size_t count) {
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

// Whether bit 15 is clear in every one of `count` words, as in every pixel, four words at a
// time; `count` is a multiple of four at every scale.
bool all_top_bits_clear(const Rgb555* words, std::size_t count) {
  std::uint64_t top_bits = 0;
  for (std::size_t i = 0; i < count; i += 4) {
    std::uint64_t four = 0;
    std::memcpy(&four, words + i, sizeof four);
    top_bits |= four & 0x8000'8000'8000'8000u;
  }
  return top_bits == 0;
}

// A few dozen pixels, at places drawn from `hash`, against the map's bytes. A reduced pixel
// is its leaf's entry in the scale's table, and for every quadrant and the first level
// colour also the truncated mean of the tile pixels below it: at scale 1 that is 3,072
// pixels to visit.
void check_sampled_pixels(const testing::Scale& scale, const MapFile& map,
                          const ColourTables& tables, const Rgb555* pixels, std::uint32_t hash) {
  constexpr int samples = 48;
  std::uint32_t state = hash | 1;
  for (int i = 0; i < samples; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int x = static_cast<int>(state % static_cast<std::uint32_t>(scale.width));
    const int y = static_cast<int>((state >> 16) % static_cast<std::uint32_t>(scale.height));
    const unsigned got = pixels[static_cast<std::size_t>(y) * scale.width + x];
    switch (scale.source) {
      case testing::Source::tile_pixel:
        check(got == testing::mean_word(testing::full_detail_levels(map.bytes, x, y), 1));
        break;
      case testing::Source::quadrant: {
        const int tile = testing::leaf_at(map.bytes, scale.depth, x / 2, y / 2);
        const testing::TileArea quarter{4 * (y % 2), 4, 3 * (x % 2), 3};
        check(got == tables.quadrants[tile][2 * (y % 2) + x % 2]);
        check(got == testing::mean_word(testing::sums_below(map.bytes, 0, tile, quarter), 12));
        break;
      }
      case testing::Source::level_colour: {
        const int leaf = testing::leaf_at(map.bytes, scale.depth, x, y);
        check(got == tables.level_colours[scale.level()][leaf]);
        if (i == 0) {
          check(got == testing::mean_word(testing::sums_below(map.bytes, scale.level(), leaf),
                                          48 << (2 * scale.level())));
        }
        break;
      }
    }
  }
}

void check_header(const Image& image) {
  const BmpHeader header = bmp_header(image.width, image.height);
  check(std::vector<std::uint8_t>(header.begin(), header.end()) ==
        testing::bmp_headers(image.width, image.height));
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
  const std::uint32_t hash = hash_of(data, size);
  const int scale = scale_for(data[0], hash);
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
  if (scale < 1 || scale > 6) {
    check(render_image(scale, map, *tables, image) == RenderStatus::no_such_scale &&
          image.width == 0 && image.height == 0 && !image.pixels && find_scale(scale) == nullptr);
    check_header(image);
    return 0;
  }
  const testing::Scale& expected = testing::scale_of(scale);
  const auto pixel_count = static_cast<std::size_t>(expected.width) * expected.height;
  const Rgb555* pixels = nullptr;
  if ((hash >> 8) % 16 == 0) {
    // One picture in sixteen goes through render_image, with its allocation of the picture.
    // Under the sanitizers an allocation aligned as the picture is costs more than drawing
    // the small scales, so the others are drawn into one buffer that lives across runs.
    check(render_image(scale, map, *tables, image) == RenderStatus::rendered &&
          image.width == expected.width && image.height == expected.height && image.pixels);
    pixels = image.pixels.get();
    check_header(image);
  } else {
    // Filled with 0xFFFF, a word that no pixel can be, so that a pixel left unwritten shows.
    static std::vector<Rgb555> buffer;
    buffer.resize(pixel_count);
    std::memset(buffer.data(), 0xFF, pixel_count * sizeof(Rgb555));
    const ScaleEntry* entry = find_scale(scale);
    if (entry == nullptr) {
      std::abort();
    }
    check(entry->width == expected.width && entry->height == expected.height);
    draw_image(*entry, map, *tables, buffer.data());
    pixels = buffer.data();
  }
  check(all_top_bits_clear(pixels, pixel_count));
  check_sampled_pixels(expected, map, *tables, pixels, hash);
  return 0;
}
