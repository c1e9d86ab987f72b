#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mapfile/pixel_byte.h"
#include "render/colour_tables.h"
#include "render/file_order_drawing.h"
#include "render/full_detail_writer.h"
#include "render/render_image.h"
#include "render/scale_table.h"
#include "render/swatch_row_pairs.h"
#include "support/random_bytes.h"
#include "support/reference.h"

namespace zonepix {
namespace {

constexpr int reduced_scales[] = {1, 2, 3, 4, 6};

MapFile random_map(std::uint32_t seed) {
  MapFile map;
  const std::vector<std::uint8_t> bytes = testing::random_bytes(map_file_size, seed);
  std::copy(bytes.begin(), bytes.end(), map.bytes.begin());
  return map;
}

struct Rendered {
  std::unique_ptr<ColourTables> tables = std::make_unique<ColourTables>();
  Image image;

  Rgb555 at(int x, int y) const {
    return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                        static_cast<std::size_t>(x)];
  }
};

Rendered render(const MapFile& map, int scale) {
  Rendered result;
  build_colour_tables(map, *result.tables);
  EXPECT_EQ(render_image(scale, map, *result.tables, result.image), RenderStatus::rendered);
  return result;
}

TEST(RenderTest, EveryPixelLiesWhereTheQuadtreePutsIt) {
  const MapFile map = random_map(21);
  for (const testing::Scale& scale : testing::scales) {
    const Rendered rendered = render(map, scale.number);
    ASSERT_EQ(rendered.image.width, scale.width);
    ASSERT_EQ(rendered.image.height, scale.height);
    for (int y = 0; y < scale.height; ++y) {
      for (int x = 0; x < scale.width; ++x) {
        Rgb555 expected = 0;
        switch (scale.source) {
          case testing::Source::tile_pixel:
            expected = testing::mean_word(testing::full_detail_levels(map.bytes, x, y), 1);
            break;
          case testing::Source::quadrant:
            expected = rendered.tables->quadrants[testing::leaf_at(map.bytes, scale.depth, x / 2,
                                                                   y / 2)][2 * (y % 2) + x % 2];
            break;
          case testing::Source::level_colour:
            expected =
                rendered.tables
                    ->level_colours[scale.level()][testing::leaf_at(map.bytes, scale.depth, x, y)];
            break;
        }
        ASSERT_EQ(rendered.at(x, y), expected)
            << "scale " << scale.number << " at " << x << ',' << y;
      }
    }
  }
}

TEST(RenderTest, AllZeroMapIsOneColourAtEveryScale) {
  const MapFile map;
  for (const int scale : {1, 2, 3, 4, 5, 6}) {
    const Rendered rendered = render(map, scale);
    const Rgb555* pixels = rendered.image.pixels.get();
    EXPECT_TRUE(std::all_of(pixels, pixels + rendered.image.pixel_count(), [](Rgb555 p) {
      return p == 0x1084;
    })) << scale;
  }
}

TEST(RenderTest, FullDetailDrawsEveryTileAsStored) {
  MapFile map;
  map.bytes[0] = 0x18;  // row 0, column 0 of tile 0, the only tile the map names
  const Rendered rendered = render(map, 5);
  for (int y = 0; y < 8'192; ++y) {
    for (int x = 0; x < 6'144; ++x) {
      const Rgb555 expected = (x % 6 == 0 && y % 8 == 0) ? 0x7C84 : 0x1084;
      ASSERT_EQ(rendered.at(x, y), expected) << x << ',' << y;
    }
  }
}

// The reduced scales' swatch rows of 16 bytes go two at a time on processors with 32-byte
// stores and one at a time elsewhere; EveryPixelLiesWhereTheQuadtreePutsIt checks this
// processor's way pixel by pixel. Every way the processor can take draws that same picture.
TEST(RenderTest, ReducedScalesAreTheSameWithSwatchRowsInPairsOrOneByOne) {
  const MapFile map = random_map(24);
  for (const int scale : reduced_scales) {
    const Rendered chosen = render(map, scale);
    for (const bool pairs : {false, true}) {
      if (pairs && !swatch_row_pairs_chosen()) {
        continue;  // this processor has no such stores
      }
      std::vector<Rgb555> pixels(chosen.image.pixel_count());
      draw_image(*find_scale(scale), map, *chosen.tables, pixels.data(), pairs);
      EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), chosen.image.pixels.get()))
          << "scale " << scale << (pairs ? ", rows in pairs" : ", rows one by one");
    }
  }
}

// Full detail has two ways to store a tile row, one for a picture aligned to 16 bytes (every
// picture the renderer allocates) and one for any other. Both give the same picture, which
// EveryPixelLiesWhereTheQuadtreePutsIt checks pixel by pixel for the first.
TEST(RenderTest, FullDetailIsTheSameInAPictureOfAnyAlignment) {
  const MapFile map = random_map(22);
  const Rendered aligned = render(map, 5);
  std::vector<Rgb555> words(aligned.image.pixel_count() + 1);
  Rgb555* shifted = words.data() + 1;  // two bytes past an aligned block: not 16-byte aligned
  draw_image(*find_scale(5), map, *aligned.tables, shifted);
  EXPECT_TRUE(
      std::equal(shifted, shifted + aligned.image.pixel_count(), aligned.image.pixels.get()));
}

// The full-detail writer draws with 16-byte registers on some processors and by plain copies
// on the others; the renderer's tests see only the one this processor takes. Both are asked
// for here, for one row of 64 units, and each must draw every tile as stored.
TEST(RenderTest, FullDetailWriterDrawsEveryTileAsStoredEitherWay) {
  const MapFile map = random_map(23);
  constexpr std::size_t units = 64;
  constexpr int width = tile_width * units;
  std::array<std::uint8_t, units> leaves;
  for (std::size_t i = 0; i < units; ++i) {
    leaves[i] = static_cast<std::uint8_t>(37 * i + 11);
  }
  for (const bool vectors : {true, false}) {
    const FullDetailWriter writer(map, vectors);
    const ImageBuffer pixels = make_image_buffer(std::size_t{width} * tile_height);
    writer(std::span<const std::uint8_t, units>(leaves), pixels.get());
    // Bottom row first, as in a file's rows, which lie 6 bytes past a 16-byte boundary.
    const FullDetailWriter<RowOrder::bottom_up> file_writer(map, vectors);
    std::vector<Rgb555> file_words(std::size_t{width} * tile_height + 8);
    Rgb555* file_rows = file_words.data() + 3;
    while (reinterpret_cast<std::uintptr_t>(file_rows) % 16 != 6) {
      ++file_rows;
    }
    file_writer(std::span<const std::uint8_t, units>(leaves), file_rows);
    for (int y = 0; y < tile_height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb555 expected =
            pixel_colour(tile_pixel(map, leaves[x / tile_width], y, x % tile_width));
        ASSERT_EQ(pixels[static_cast<std::size_t>(y * width + x)], expected)
            << (vectors ? "registers" : "copies") << " at " << x << ',' << y;
        ASSERT_EQ(file_rows[static_cast<std::size_t>((tile_height - 1 - y) * width + x)], expected)
            << (vectors ? "registers" : "copies") << " bottom row first at " << x << ',' << y;
      }
    }
  }
}

// Drawn in a file's order, whole or in parts, full detail is the picture's rows bottom row
// first, word for word, and only full detail (on a machine that keeps words low byte first) is
// drawn that way.
TEST(RenderTest, FullDetailInFileOrderIsThePictureBottomRowFirst) {
  const MapFile map = random_map(24);
  const Rendered rendered = render(map, 5);
  const ScaleEntry& entry = *find_scale(5);
  ASSERT_EQ(draws_in_file_order(entry), std::endian::native == std::endian::little);
  for (const int scale : reduced_scales) {
    EXPECT_FALSE(draws_in_file_order(*find_scale(scale))) << scale;
  }
  if (!draws_in_file_order(entry)) {
    GTEST_SKIP() << "this machine keeps words high byte first: full detail is drawn in a buffer";
  }
  const auto width = static_cast<std::size_t>(entry.width);
  std::vector<Rgb555> rows(rendered.image.pixel_count());
  draw_in_file_order(entry, map, rows.data());
  // In parts, as threads draw them, in any order: each part draws rows that no other part
  // touches, one band of them.
  constexpr Rgb555 untouched = 0x8000;  // bit 15, which no pixel has
  std::vector<Rgb555> parted(rows.size(), untouched);
  const FileOrderDrawing drawing(map);
  const std::size_t band = rows.size() / FileOrderDrawing::parts;
  for (int part = FileOrderDrawing::parts - 1; part >= 0; --part) {
    const auto from = parted.begin() + static_cast<std::ptrdiff_t>(band * part);
    ASSERT_TRUE(std::all_of(parted.begin(), from + static_cast<std::ptrdiff_t>(band),
                            [](Rgb555 word) { return word == untouched; }))
        << "before part " << part;
    drawing.draw(parted.data(), part);
    ASSERT_TRUE(std::equal(from, from + static_cast<std::ptrdiff_t>(band),
                           rows.begin() + static_cast<std::ptrdiff_t>(band * part)))
        << "part " << part;
  }
  EXPECT_TRUE(parted == rows);
  for (int y = 0; y < entry.height; ++y) {
    const Rgb555* row = rows.data() + static_cast<std::size_t>(entry.height - 1 - y) * width;
    ASSERT_TRUE(std::equal(row, row + width,
                           rendered.image.pixels.get() + static_cast<std::size_t>(y) * width))
        << "row " << y;
  }
}

TEST(RenderTest, TopLeftQuarterOfTheOnlyTile) {
  MapFile map;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) {
      map.bytes[static_cast<std::size_t>(row * 6 + column)] = 0x18;
    }
  }
  const Rendered scale6 = render(map, 6);
  for (int y = 0; y < 2'048; ++y) {
    for (int x = 0; x < 2'048; ++x) {
      ASSERT_EQ(scale6.at(x, y), (x % 2 == 0 && y % 2 == 0) ? 0x7C84 : 0x1084) << x << ',' << y;
    }
  }
  // Red 516 / 48 = 10.75 in the tile and in every block made of it.
  for (const int scale : {1, 2, 3, 4}) {
    const Rendered rendered = render(map, scale);
    const Rgb555* pixels = rendered.image.pixels.get();
    EXPECT_TRUE(std::all_of(pixels, pixels + rendered.image.pixel_count(), [](Rgb555 p) {
      return p == 0x2884;
    })) << scale;
  }
}

// The picture that `rendered` holds, as the reference takes it.
testing::Picture picture_of(const Rendered& rendered) {
  const Rgb555* pixels = rendered.image.pixels.get();
  return {rendered.image.width, rendered.image.height,
          std::vector<std::uint16_t>(pixels, pixels + rendered.image.pixel_count())};
}

TEST(RenderTest, ReducedPixelsAreMeansOfTheFullDetailTheyStandFor) {
  const MapFile map = random_map(33);
  const testing::Picture full = picture_of(render(map, 5));
  for (const int scale : reduced_scales) {
    const testing::Picture reduced = picture_of(render(map, scale));
    const testing::Picture expected = testing::reduced_picture(full, testing::scale_of(scale));
    ASSERT_EQ(reduced.width, expected.width) << scale;
    ASSERT_EQ(reduced.height, expected.height) << scale;
    for (int y = 0; y < expected.height; ++y) {
      for (int x = 0; x < expected.width; ++x) {
        ASSERT_EQ(reduced.at(x, y), expected.at(x, y))
            << "scale " << scale << " at " << x << ',' << y;
      }
    }
  }
}

TEST(RenderTest, RecurringBlockGivesTheSamePixelsEverywhere) {
  MapFile map = random_map(44);
  // Grid entries (3, 5) and (60, 40) name the same level-4 block.
  map.bytes[grid_offset + 5 * 64 + 3] = 77;
  map.bytes[grid_offset + 40 * 64 + 60] = 77;
  for (const int scale : reduced_scales) {
    const Rendered rendered = render(map, scale);
    const ScaleEntry& entry = *find_scale(scale);
    const int block_width = entry.block_width();
    const int block_height = entry.block_height();
    for (int y = 0; y < block_height; ++y) {
      for (int x = 0; x < block_width; ++x) {
        ASSERT_EQ(rendered.at(3 * block_width + x, 5 * block_height + y),
                  rendered.at(60 * block_width + x, 40 * block_height + y))
            << scale;
      }
    }
  }
}

TEST(RenderTest, NumberThatIsNoScaleDrawsNothing) {
  const MapFile map;
  ColourTables tables{};
  for (const int scale : {0, 7, -1, 2'147'483'647}) {
    Image image;
    EXPECT_EQ(render_image(scale, map, tables, image), RenderStatus::no_such_scale);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_FALSE(image.pixels);
  }
}

}  // namespace
}  // namespace zonepix
