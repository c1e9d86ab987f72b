// The colour pyramid: the average colour of every tile, every block of levels 1 to 3, and
// every quarter of every tile, from which the reduced scales draw their pixels.
#pragma once

#include <array>
#include <cstdint>

#include "common/rgb555.h"
#include "mapfile/map_file.h"

namespace zonepix {

inline constexpr int pyramid_levels = 4;  // level 0 is the tiles, levels 1-3 the blocks
inline constexpr int tile_quadrants = 4;  // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
inline constexpr int quadrant_width = tile_width / 2;
inline constexpr int quadrant_height = tile_height / 2;
inline constexpr int quadrant_size = quadrant_width * quadrant_height;

// The pixels that one entry of level `level` covers: 48 for a tile, four times as many for
// each level above.
constexpr std::int32_t level_pixel_count(int level) {
  return tile_size << (2 * level);
}

using ColourTable = std::array<Rgb555, table_entries>;

// Every colour is the mean of the tile pixels that its entry covers, channel by channel, with
// the fraction dropped once.
struct ColourTables {
  // Level 0 is indexed by tile, levels 1-3 by block within that level's block table.
  std::array<ColourTable, pyramid_levels> level_colours;
  // Indexed by tile, then quadrant number.
  std::array<std::array<Rgb555, tile_quadrants>, table_entries> quadrants;
};

// Each channel sum divided by `pixel_count` with the fraction dropped, packed as one word.
constexpr Rgb555 average_colour(std::int32_t red_sum, std::int32_t green_sum, std::int32_t blue_sum,
                                std::int32_t pixel_count) {
  return make_rgb555((red_sum / pixel_count) & channel_max, (green_sum / pixel_count) & channel_max,
                     (blue_sum / pixel_count) & channel_max);
}

// Fills every member of `tables` from the tiles and the block tables of levels 1-3 of `map`.
// A block's colour comes from the exact channel sums of its children, kept while building,
// never from their rounded colours.
void build_colour_tables(const MapFile& map, ColourTables& tables);

// Fill only `level_colours[level]` (level 0-3; nothing for any other number), or only
// `quadrants`, with what build_colour_tables puts there; the rest of `tables` is left as it was.
void build_level_colours(const MapFile& map, int level, ColourTables& tables);
void build_quadrant_colours(const MapFile& map, ColourTables& tables);

}  // namespace zonepix
