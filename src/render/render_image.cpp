#include "render/render_image.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <utility>

#include "render/full_detail_assembly.h"
#include "render/full_detail_writer.h"
#include "render/reduced_scale_assembly.h"
#include "render/reduced_writers.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

// Each entry of the scale table is its own instance of the walk, with its depth and unit
// writer known at compile time, so that the writer's call inlines into the walk. Full detail
// has its tiles drawn straight into the picture; the reduced scales, whose units are one or
// four pixels, put the picture together from swatches of small blocks.
template <ScaleEntry entry>
void draw(const MapFile& map, const ColourTables& tables, Rgb555* pixels,
          [[maybe_unused]] bool row_pairs) {
  if constexpr (entry.writer == UnitWriterKind::full_detail) {
    FullDetailWriter writer(map);
    assemble_full_detail<entry>(map, pixels, writer);
  } else if constexpr (entry.writer == UnitWriterKind::quadrants) {
    QuadrantWriter writer{tables};
    assemble_reduced_scale<entry>(map, pixels, writer, row_pairs);
  } else {
    LevelColourWriter writer{tables.level_colours[entry.colour_level]};
    assemble_reduced_scale<entry>(map, pixels, writer, row_pairs);
  }
}

using Draw = void (*)(const MapFile&, const ColourTables&, Rgb555*, bool);

// The drawing of scale_table[i] at index i.
template <std::size_t... i>
constexpr std::array<Draw, sizeof...(i)> draws_of(std::index_sequence<i...> /*indices*/) {
  return {&draw<scale_table[i]>...};
}
constexpr std::array<Draw, scale_table.size()> draws =
    draws_of(std::make_index_sequence<scale_table.size()>());

}  // namespace

void build_tables_for(const ScaleEntry& entry, const MapFile& map, ColourTables& tables) {
  switch (entry.writer) {
    case UnitWriterKind::level_colour:
      build_level_colours(map, entry.colour_level, tables);
      break;
    case UnitWriterKind::quadrants:
      build_quadrant_colours(map, tables);
      break;
    case UnitWriterKind::full_detail:
      break;
  }
}

RenderStatus render_image(int scale, const MapFile& map, const ColourTables& tables, Image& image) {
  const ScaleEntry* entry = find_scale(scale);
  return entry == nullptr ? RenderStatus::no_such_scale : render_image(*entry, map, tables, image);
}

RenderStatus render_image(const ScaleEntry& entry, const MapFile& map, const ColourTables& tables,
                          Image& image) {
  // The size is set only together with the buffer, so that an image without one stays 0 x 0.
  ImageBuffer pixels = make_image_buffer(entry.pixel_count());
  if (!pixels) {
    return RenderStatus::out_of_memory;
  }
  image.width = entry.width;
  image.height = entry.height;
  image.pixels = std::move(pixels);
  draw_image(entry, map, tables, image.pixels.get());
  return RenderStatus::rendered;
}

void draw_image(const ScaleEntry& entry, const MapFile& map, const ColourTables& tables,
                Rgb555* pixels, bool row_pairs) {
  // The entry's place in the table, scale - 1, picks its instance of the walk.
  const auto index = static_cast<std::size_t>(entry.scale - 1);
  assert(index < scale_table.size() && scale_table[index] == entry);
  draws[index](map, tables, pixels, row_pairs);
}

}  // namespace zonepix
