// Makes the sample map: a stretch of coast with sea, beaches, fields, forest, roads and a
// town. It is built the way maps of this kind are: a handful of textured tiles, then at each
// block level the 256 most used combinations of the level below, with every other
// combination replaced by the nearest one kept. The output is the same on every machine:
// all arithmetic is on integers.
//
// Usage: make_sample_map OUTPUT
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "mapfile/map_file.h"

namespace {

using zonepix::table_entries;
using zonepix::tile_size;
using zonepix::tile_width;

// The picture is 1,024 x 1,024 tiles: the grid's blocks, each 2^4 tiles across.
constexpr int tiles_across = zonepix::grid_width << zonepix::block_levels;
static_assert(zonepix::grid_height == zonepix::grid_width);
constexpr int entries = table_entries;
constexpr int variants = 4;  // textures per kind of ground

enum Ground : std::uint8_t { deep_sea, shallows, beach, meadow, wheat, forest, road, roof, kinds };

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  return h ^ (h >> 15);
}

// Smooth value noise in 0..65535, with lattice cells `cell` tiles wide.
int value_noise(int x, int y, int cell, std::uint32_t salt) {
  const int cx = x / cell;
  const int cy = y / cell;
  const int fx = (x % cell) * 256 / cell;
  const int fy = (y % cell) * 256 / cell;
  auto corner = [&](int dx, int dy) {
    return static_cast<int>(
        hash(static_cast<std::uint32_t>(cx + dx), static_cast<std::uint32_t>(cy + dy), salt) >> 16);
  };
  // Smoothstep weights, in 1/256ths.
  const int wx = fx * fx * (768 - 2 * fx) / 65536;
  const int wy = fy * fy * (768 - 2 * fy) / 65536;
  const int top = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * wx / 256;
  const int bottom = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * wx / 256;
  return top + (bottom - top) * wy / 256;
}

// Three octaves, in 0..65535.
int fractal_noise(int x, int y, std::uint32_t salt) {
  return (4 * value_noise(x, y, 256, salt) + 2 * value_noise(x, y, 64, salt + 1) +
          value_noise(x, y, 16, salt + 2)) /
         7;
}

Ground ground_at(int x, int y) {
  // Land rises towards the east; noise bends the shore into bays and headlands.
  const int height = fractal_noise(x, y, 1) / 2 + x * 40 - 30'000;
  if (height < 0) {
    return height < -5'000 ? deep_sea : shallows;
  }
  if (height < 2'500) {
    return beach;
  }
  // A town on the shore, around a harbour in the middle of the coast.
  const int town_x = 330;
  const int town_y = 520;
  const int dx = x - town_x;
  const int dy = y - town_y;
  if (dx * dx + dy * dy < 110 * 110) {
    return (x % 6 == 0 || y % 6 == 0) ? road : roof;
  }
  // Roads two tiles wide along a coarse grid.
  if (x % 192 / 2 == 50 || y % 160 / 2 == 35) {
    return road;
  }
  if (fractal_noise(x, y, 7) > 36'000) {
    return forest;
  }
  // A patchwork of fields, 24 x 20 tiles each.
  return hash(static_cast<std::uint32_t>(x / 24), static_cast<std::uint32_t>(y / 20), 9) % 3 == 0
             ? wheat
             : meadow;
}

std::uint8_t pixel_byte(int red, int green, int blue) {
  return static_cast<std::uint8_t>(green << 5 | red << 3 | blue << 1);
}

// The 48 pixel bytes of one texture of a kind of ground.
std::array<std::uint8_t, tile_size> make_tile(Ground ground, int variant) {
  std::array<std::uint8_t, tile_size> tile{};
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 6; ++column) {
      const std::uint32_t noise = hash(static_cast<std::uint32_t>(column + 6 * variant),
                                       static_cast<std::uint32_t>(row), ground) %
                                  8;
      std::uint8_t byte = 0;
      switch (ground) {
        case deep_sea:
          byte = noise == 0 ? pixel_byte(0, 2, 3) : pixel_byte(0, 1, 3);
          break;
        case shallows:
          byte = noise < 2 ? pixel_byte(1, 2, 3) : pixel_byte(0, 2, 3);
          break;
        case beach:
          byte = noise == 0 ? pixel_byte(3, 2, 1) : pixel_byte(3, 3, 1);
          break;
        case meadow:
          byte = (row + variant) % 4 == 0 ? pixel_byte(1, 2, 0) : pixel_byte(1, 3, 0);
          break;
        case wheat:
          byte = (row + variant) % 3 == 0 ? pixel_byte(2, 2, 0) : pixel_byte(3, 3, 0);
          break;
        case forest:
          byte = noise < 3 ? pixel_byte(0, 2, 0) : pixel_byte(0, 1, 0);
          break;
        case road:
          byte = noise == 0 ? pixel_byte(1, 1, 1) : pixel_byte(2, 2, 2);
          break;
        case roof:
          byte = row == 0 || column == 0 ? pixel_byte(2, 1, 1) : pixel_byte(3, 1, 0);
          break;
        default:
          break;
      }
      tile[static_cast<std::size_t>(row * tile_width + column)] = byte;
    }
  }
  return tile;
}

using Children = std::array<std::uint8_t, zonepix::block_children>;

// One block level: the blocks kept, the block at each place of the level, and how far apart
// any two blocks are (the number of tiles whose ground differs between them).
struct Level {
  std::vector<Children> blocks;
  std::vector<std::uint8_t> placed;  // row-major, `across` wide
  int across = 0;
  std::vector<int> distance;  // entries x entries
};

// Groups the `below` level 2 x 2 into blocks, keeps the 256 most used and replaces each of the
// others by the kept block nearest to it.
Level build_level(const std::vector<std::uint8_t>& below, int below_across,
                  const std::vector<int>& below_distance) {
  Level level;
  level.across = below_across / 2;
  std::map<Children, int> uses;
  std::vector<Children> wanted;
  for (int y = 0; y < level.across; ++y) {
    for (int x = 0; x < level.across; ++x) {
      auto at = [&](int dx, int dy) {
        return below[static_cast<std::size_t>((2 * y + dy) * below_across + 2 * x + dx)];
      };
      const Children children = {at(0, 0), at(1, 0), at(0, 1), at(1, 1)};
      wanted.push_back(children);
      ++uses[children];
    }
  }
  std::vector<std::pair<int, Children>> by_use;
  by_use.reserve(uses.size());
  for (const auto& [children, count] : uses) {
    by_use.emplace_back(-count, children);
  }
  std::sort(by_use.begin(), by_use.end());
  for (std::size_t i = 0; i < by_use.size() && i < entries; ++i) {
    level.blocks.push_back(by_use[i].second);
  }
  while (level.blocks.size() < entries) {
    level.blocks.push_back(level.blocks.back());
  }
  auto apart = [&](const Children& a, const Children& b) {
    int sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      sum += below_distance[static_cast<std::size_t>(a[k]) * entries + b[k]];
    }
    return sum;
  };
  std::map<Children, std::uint8_t> chosen;
  for (const Children& children : wanted) {
    auto found = chosen.find(children);
    if (found == chosen.end()) {
      std::size_t best = 0;
      for (std::size_t b = 1; b < entries; ++b) {
        if (apart(children, level.blocks[b]) < apart(children, level.blocks[best])) {
          best = b;
        }
      }
      found = chosen.emplace(children, static_cast<std::uint8_t>(best)).first;
    }
    level.placed.push_back(found->second);
  }
  level.distance.resize(entries * entries);
  for (std::size_t a = 0; a < entries; ++a) {
    for (std::size_t b = 0; b < entries; ++b) {
      level.distance[a * entries + b] = apart(level.blocks[a], level.blocks[b]);
    }
  }
  return level;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample_map OUTPUT\n", stderr);
    return 2;
  }
  // Every part at its offset; the trailer stays zero.
  std::vector<std::uint8_t> map(zonepix::map_file_size, 0);
  // Tiles: a few textures of each kind of ground; tile index = kind * variants + variant.
  for (int tile = 0; tile < entries; ++tile) {
    const int kind = std::min(tile / variants, kinds - 1);
    const auto pixels = make_tile(static_cast<Ground>(kind), tile % variants);
    std::copy(
        pixels.begin(), pixels.end(),
        map.begin() + static_cast<std::ptrdiff_t>(zonepix::tiles_offset +
                                                  static_cast<std::size_t>(tile) * tile_size));
  }
  // The tile at every place, and how far apart two tiles are: 0 for one kind of ground.
  std::vector<std::uint8_t> tiles;
  for (int y = 0; y < tiles_across; ++y) {
    for (int x = 0; x < tiles_across; ++x) {
      const auto variant = static_cast<int>(
          hash(static_cast<std::uint32_t>(x / 2), static_cast<std::uint32_t>(y / 2), 3) % variants);
      tiles.push_back(static_cast<std::uint8_t>(ground_at(x, y) * variants + variant));
    }
  }
  std::vector<int> tile_distance(entries * entries);
  for (int a = 0; a < entries; ++a) {
    for (int b = 0; b < entries; ++b) {
      tile_distance[static_cast<std::size_t>(a * entries + b)] =
          std::min(a / variants, kinds - 1) != std::min(b / variants, kinds - 1);
    }
  }
  std::vector<Level> levels;
  levels.push_back(build_level(tiles, tiles_across, tile_distance));
  for (int level = 2; level <= 4; ++level) {
    const Level& below = levels.back();
    levels.push_back(build_level(below.placed, below.across, below.distance));
  }
  for (std::size_t level = 0; level < levels.size(); ++level) {
    auto at = map.begin() + static_cast<std::ptrdiff_t>(zonepix::block_tables_offset +
                                                        level * zonepix::block_table_size);
    for (const Children& children : levels[level].blocks) {
      at = std::copy(children.begin(), children.end(), at);
    }
  }
  std::copy(levels.back().placed.begin(), levels.back().placed.end(),
            map.begin() + static_cast<std::ptrdiff_t>(zonepix::grid_offset));

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
  out.close();
  if (!out) {
    std::fputs("make_sample_map: cannot write the map\n", stderr);
    return 1;
  }
  return 0;
}
