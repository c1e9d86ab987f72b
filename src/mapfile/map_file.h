// The map file: the tool's only input, and the in-memory MapFile that the renderer reads.
//
// A map file is a flat run of unsigned bytes with no header, signature or checksum; each
// byte means what its offset says. It describes one 6,144 x 8,192 picture as a quadtree of
// shared pieces:
//
//   offset   size    view            meaning
//   0x0000  12,288   tiles           256 tiles of 8 rows x 6 pixel bytes, row-major
//   0x3000   1,024   block table 1   256 level-1 blocks x 4 children: tile indices
//   0x3400   1,024   block table 2   256 level-2 blocks x 4 children: level-1 block indices
//   0x3800   1,024   block table 3   256 level-3 blocks x 4 children: level-2 block indices
//   0x3C00   1,024   block table 4   256 level-4 blocks x 4 children: level-3 block indices
//   0x4000   4,096   grid            64 x 64 level-4 block indices, row-major
//   0x5000   2,304   trailer         kept, never interpreted
//   0x5900           (22,784 bytes in all)
//
// A block's children are numbered 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right,
// and each covers one quarter of its parent. Every index is a byte and every table it can
// name has 256 entries, so every byte value is valid and nothing is ever range-tested.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zonepix {

inline constexpr int tile_width = 6;
inline constexpr int tile_height = 8;
inline constexpr int tile_size = tile_width * tile_height;
inline constexpr int table_entries = 256;
inline constexpr int block_levels = 4;
inline constexpr int block_children = 4;
inline constexpr int grid_width = 64;
inline constexpr int grid_height = 64;

inline constexpr std::size_t tiles_offset = 0;
inline constexpr std::size_t tiles_size = std::size_t{table_entries} * tile_size;
inline constexpr std::size_t block_tables_offset = tiles_offset + tiles_size;
inline constexpr std::size_t block_table_size = std::size_t{table_entries} * block_children;
inline constexpr std::size_t grid_offset = block_tables_offset + block_levels * block_table_size;
inline constexpr std::size_t grid_size = std::size_t{grid_width} * grid_height;
inline constexpr std::size_t trailer_offset = grid_offset + grid_size;
inline constexpr std::size_t trailer_size = 2'304;
inline constexpr std::size_t map_file_size = trailer_offset + trailer_size;

static_assert(block_tables_offset == 0x3000);
static_assert(grid_offset == 0x4000);
static_assert(trailer_offset == 0x5000);
static_assert(map_file_size == 22'784);

// The first map_file_size bytes of a map file, in file order. A shorter file leaves the
// rest zero, so a default-constructed MapFile is the map of an empty file.
struct MapFile {
  std::array<std::uint8_t, map_file_size> bytes{};

  std::span<const std::uint8_t, tiles_size> tiles() const {
    return std::span(bytes).subspan<tiles_offset, tiles_size>();
  }
  // The block tables of levels 1 to 4, back to back.
  std::span<const std::uint8_t, block_levels * block_table_size> block_tables() const {
    return std::span(bytes).subspan<block_tables_offset, block_levels * block_table_size>();
  }
  std::span<const std::uint8_t, grid_size> grid() const {
    return std::span(bytes).subspan<grid_offset, grid_size>();
  }
  std::span<const std::uint8_t, trailer_size> trailer() const {
    return std::span(bytes).subspan<trailer_offset, trailer_size>();
  }
};

// The pixel byte at row `row` (0-7, top first) and column `column` (0-5, left first) of
// tile `tile`.
inline std::uint8_t tile_pixel(const MapFile& map, std::uint8_t tile, int row, int column) {
  return map
      .tiles()[std::size_t{tile} * tile_size + static_cast<std::size_t>(row * tile_width + column)];
}

// The entry of block `block` in the block table of `level` (1-4): its four children, top-left,
// top-right, bottom-left, bottom-right, each a tile index for level 1 and otherwise a block
// index in the table of level - 1.
inline std::span<const std::uint8_t, block_children> block_entry(const MapFile& map, int level,
                                                                 std::uint8_t block) {
  return map.block_tables()
      .subspan(static_cast<std::size_t>(level - 1) * block_table_size +
               std::size_t{block} * block_children)
      .first<block_children>();
}

// Child `child` (0-3) of block `block` in the block table of `level` (1-4).
inline std::uint8_t block_child(const MapFile& map, int level, std::uint8_t block, int child) {
  return block_entry(map, level, block)[static_cast<std::size_t>(child)];
}

// Grid row `y` (0-63): the level-4 block indices of its 64 columns, left first.
inline std::span<const std::uint8_t, grid_width> grid_row(const MapFile& map, int y) {
  return map.grid().subspan(static_cast<std::size_t>(y) * grid_width).first<grid_width>();
}

// The level-4 block index at grid column `x` and grid row `y` (0-63 each).
inline std::uint8_t grid_block(const MapFile& map, int x, int y) {
  return grid_row(map, y)[static_cast<std::size_t>(x)];
}

}  // namespace zonepix
