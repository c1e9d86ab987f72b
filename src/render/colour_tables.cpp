#include "render/colour_tables.h"

#include "mapfile/pixel_byte.h"

namespace zonepix {
namespace {

// Level 0 and the quadrant table, both from the tiles' pixels.
void sum_tiles(const MapFile& map, ColourTables& tables) {
  ChannelSums& tile_sums = tables.sums[0];
  for (int tile = 0; tile < table_entries; ++tile) {
    const auto index = static_cast<std::uint8_t>(tile);
    std::array<ChannelLevels, tile_quadrants> quadrant_sums{};
    for (int row = 0; row < tile_height; ++row) {
      for (int column = 0; column < tile_width; ++column) {
        const ChannelLevels levels = pixel_levels(tile_pixel(map, index, row, column));
        ChannelLevels& sum =
            quadrant_sums[2 * (row >= quadrant_height) + (column >= quadrant_width)];
        sum.red += levels.red;
        sum.green += levels.green;
        sum.blue += levels.blue;
      }
    }
    // The four quadrants share out the tile's pixels, so their sums add up to the tile's.
    ChannelLevels total{};
    for (int quadrant = 0; quadrant < tile_quadrants; ++quadrant) {
      const ChannelLevels& sum = quadrant_sums[quadrant];
      tables.quadrants[tile][quadrant] =
          average_colour(sum.red, sum.green, sum.blue, quadrant_size);
      total.red += sum.red;
      total.green += sum.green;
      total.blue += sum.blue;
    }
    tile_sums.red[tile] = total.red;
    tile_sums.green[tile] = total.green;
    tile_sums.blue[tile] = total.blue;
    tables.level_colours[0][tile] = average_colour(total.red, total.green, total.blue, tile_size);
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
