#include "render/colour_tables.h"

#include <array>
#include <span>

#include "mapfile/pixel_byte.h"

namespace zonepix {
namespace {

// Sums of all three channels in one word, 21 bits apart (red from bit 0, green from bit 21,
// blue from bit 42), so that one addition adds all three. A field never carries into the
// next: the largest sum, of a level-3 block, is 3,072 x 31 = 95,232, below 2^21.
using PackedSums = std::uint64_t;
constexpr int field_bits = 21;
constexpr PackedSums field_mask = (PackedSums{1} << field_bits) - 1;
static_assert(level_pixel_count(3) * channel_max <= field_mask);

using PackedTable = std::array<PackedSums, table_entries>;

// One entry's sums, channel by channel: exact, since a level-3 sum is at most 3,072 x 31.
struct ChannelSums {
  std::int32_t red;
  std::int32_t green;
  std::int32_t blue;
};

constexpr PackedSums pack(const ChannelLevels& levels) {
  return static_cast<PackedSums>(levels.red) | static_cast<PackedSums>(levels.green) << field_bits |
         static_cast<PackedSums>(levels.blue) << (2 * field_bits);
}

constexpr ChannelSums unpack(PackedSums sums) {
  return {static_cast<std::int32_t>(sums & field_mask),
          static_cast<std::int32_t>((sums >> field_bits) & field_mask),
          static_cast<std::int32_t>(sums >> (2 * field_bits))};
}

// The channel levels of every pixel byte, packed.
constexpr std::array<PackedSums, 256> packed_levels = [] {
  std::array<PackedSums, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[static_cast<std::size_t>(byte)] = pack(pixel_levels(static_cast<std::uint8_t>(byte)));
  }
  return table;
}();

// Stores the average colour of one entry from its sums. The level is known when this is
// built, so that the divisions by its pixel count become multiplications.
template <int level>
void store_entry(ColourTables& tables, int entry, PackedSums packed) {
  const ChannelSums sum = unpack(packed);
  tables.level_colours[level][entry] =
      average_colour(sum.red, sum.green, sum.blue, level_pixel_count(level));
}

// The tiles' sums, from their pixels, with the quadrant table where `quadrants` and level 0
// where `colours`.
template <bool quadrants, bool colours>
PackedTable sum_tiles(const MapFile& map, ColourTables& tables) {
  PackedTable tile_sums;
  const std::span<const std::uint8_t, tiles_size> pixels = map.tiles();
  for (int tile = 0; tile < table_entries; ++tile) {
    // Quadrant 2 x (row >= 4) + (column >= 3): each tile row adds its left three pixels to one
    // quadrant and its right three to the next.
    std::array<PackedSums, tile_quadrants> quadrant_sums{};
    const std::uint8_t* row = pixels.data() + tile * tile_size;
    for (int r = 0; r < tile_height; ++r, row += tile_width) {
      const int left = r < quadrant_height ? 0 : 2;
      quadrant_sums[left] += packed_levels[row[0]] + packed_levels[row[1]] + packed_levels[row[2]];
      quadrant_sums[left + 1] +=
          packed_levels[row[3]] + packed_levels[row[4]] + packed_levels[row[5]];
    }
    // The four quadrants share out the tile's pixels, so their sums add up to the tile's.
    PackedSums total = 0;
    for (int quadrant = 0; quadrant < tile_quadrants; ++quadrant) {
      if constexpr (quadrants) {
        const ChannelSums sum = unpack(quadrant_sums[quadrant]);
        tables.quadrants[tile][quadrant] =
            average_colour(sum.red, sum.green, sum.blue, quadrant_size);
      }
      total += quadrant_sums[quadrant];
    }
    tile_sums[tile] = total;
    if constexpr (colours) {
      store_entry<0>(tables, tile, total);
    }
  }
  return tile_sums;
}

// The sums of level `level` (1-3) from those of the level below, with the level's colours
// where `colours`: one term per child slot, so a child named in several slots weighs once for
// each.
template <int level, bool colours>
PackedTable sum_blocks(const MapFile& map, const PackedTable& below, ColourTables& tables) {
  PackedTable block_sums;
  for (int block = 0; block < table_entries; ++block) {
    PackedSums total = 0;
    for (int child = 0; child < block_children; ++child) {
      total += below[block_child(map, level, static_cast<std::uint8_t>(block), child)];
    }
    block_sums[block] = total;
    if constexpr (colours) {
      store_entry<level>(tables, block, total);
    }
  }
  return block_sums;
}

// The sums of levels 0 to `top`, with the quadrant table where `quadrants` and the colours of
// each level whose bit is set in `levels`. Each colour costs more than the sums it comes from,
// so a drawing that reads one table has only that one worked out.
template <bool quadrants, unsigned levels, int top>
void build(const MapFile& map, ColourTables& tables) {
  static_assert(pyramid_levels == 4 && top < pyramid_levels);
  PackedTable sums = sum_tiles<quadrants, (levels & 1U) != 0>(map, tables);
  if constexpr (top >= 1) {
    sums = sum_blocks<1, (levels & 2U) != 0>(map, sums, tables);
  }
  if constexpr (top >= 2) {
    sums = sum_blocks<2, (levels & 4U) != 0>(map, sums, tables);
  }
  if constexpr (top >= 3) {
    sum_blocks<3, (levels & 8U) != 0>(map, sums, tables);
  }
}

}  // namespace

void build_colour_tables(const MapFile& map, ColourTables& tables) {
  build<true, 0xFU, 3>(map, tables);
}

void build_level_colours(const MapFile& map, int level, ColourTables& tables) {
  switch (level) {
    case 0:
      build<false, 1U, 0>(map, tables);
      break;
    case 1:
      build<false, 2U, 1>(map, tables);
      break;
    case 2:
      build<false, 4U, 2>(map, tables);
      break;
    case 3:
      build<false, 8U, 3>(map, tables);
      break;
    default:
      break;
  }
}

void build_quadrant_colours(const MapFile& map, ColourTables& tables) {
  build<true, 0U, 0>(map, tables);
}

}  // namespace zonepix
