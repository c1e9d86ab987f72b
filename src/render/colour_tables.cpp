#include "render/colour_tables.h"

#include <array>
#include <span>

#include "mapfile/pixel_byte.h"

namespace zonepix {
namespace {

// The three channel levels of every pixel byte, packed 16 bits apart (red from bit 0, green
// from bit 16, blue from bit 32), so that one addition sums all three channels. A field never
// carries into the next: a tile's sum is at most 48 x 31 = 1,488.
constexpr std::array<std::uint64_t, 256> packed_levels = [] {
  std::array<std::uint64_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const ChannelLevels levels = pixel_levels(static_cast<std::uint8_t>(byte));
    table[static_cast<std::size_t>(byte)] = static_cast<std::uint64_t>(levels.red) |
                                            static_cast<std::uint64_t>(levels.green) << 16 |
                                            static_cast<std::uint64_t>(levels.blue) << 32;
  }
  return table;
}();

ChannelLevels unpack(std::uint64_t sums) {
  return {static_cast<std::int32_t>(sums & 0xFFFF),
          static_cast<std::int32_t>((sums >> 16) & 0xFFFF), static_cast<std::int32_t>(sums >> 32)};
}

// Level 0 and the quadrant table, both from the tiles' pixels.
void sum_tiles(const MapFile& map, ColourTables& tables) {
  ChannelSums& tile_sums = tables.sums[0];
  const std::span<const std::uint8_t, tiles_size> pixels = map.tiles();
  for (int tile = 0; tile < table_entries; ++tile) {
    // Quadrant 2 x (row >= 4) + (column >= 3): each tile row adds its left three pixels to one
    // quadrant and its right three to the next.
    std::array<std::uint64_t, tile_quadrants> quadrant_sums{};
    const std::uint8_t* row = pixels.data() + tile * tile_size;
    for (int r = 0; r < tile_height; ++r, row += tile_width) {
      const int left = r < quadrant_height ? 0 : 2;
      quadrant_sums[left] += packed_levels[row[0]] + packed_levels[row[1]] + packed_levels[row[2]];
      quadrant_sums[left + 1] +=
          packed_levels[row[3]] + packed_levels[row[4]] + packed_levels[row[5]];
    }
    // The four quadrants share out the tile's pixels, so their sums add up to the tile's.
    std::uint64_t total = 0;
    for (int quadrant = 0; quadrant < tile_quadrants; ++quadrant) {
      const ChannelLevels sum = unpack(quadrant_sums[quadrant]);
      tables.quadrants[tile][quadrant] =
          average_colour(sum.red, sum.green, sum.blue, quadrant_size);
      total += quadrant_sums[quadrant];
    }
    const ChannelLevels sum = unpack(total);
    tile_sums.red[tile] = sum.red;
    tile_sums.green[tile] = sum.green;
    tile_sums.blue[tile] = sum.blue;
    tables.level_colours[0][tile] = average_colour(sum.red, sum.green, sum.blue, tile_size);
  }
}

// Level `level` (1-3) from the stored sums of the level below: one term per child slot, so a
// child named in several slots weighs once for each.
void sum_blocks(const MapFile& map, int level, ColourTables& tables) {
  const ChannelSums& below = tables.sums[level - 1];
  ChannelSums& sums = tables.sums[level];
  for (int block = 0; block < table_entries; ++block) {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
    for (int child = 0; child < block_children; ++child) {
      const std::uint8_t named = block_child(map, level, static_cast<std::uint8_t>(block), child);
      red += below.red[named];
      green += below.green[named];
      blue += below.blue[named];
    }
    sums.red[block] = red;
    sums.green[block] = green;
    sums.blue[block] = blue;
    tables.level_colours[level][block] = average_colour(red, green, blue, level_pixel_count(level));
  }
}

}  // namespace

void build_colour_tables(const MapFile& map, ColourTables& tables) {
  sum_tiles(map, tables);
  for (int level = 1; level < pyramid_levels; ++level) {
    sum_blocks(map, level, tables);
  }
}

}  // namespace zonepix
