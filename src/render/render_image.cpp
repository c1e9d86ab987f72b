#include "render/render_image.h"

#include <array>

#include "render/full_detail_writer.h"
#include "render/reduced_writers.h"
#include "render/scale_table.h"
#include "render/walk_quadtree.h"

namespace zonepix {
namespace {

// Each scale is its own instance of the walk, with its steps and unit writer known at compile
// time; the scales differ only in their table entry and writer.
template <int scale>
void draw(const MapFile& map, const ColourTables& tables, Rgb555* pixels) {
  constexpr ScaleEntry entry = scale_table[scale - 1];
  if constexpr (scale == 5) {
    FullDetailWriter writer(map);
    walk_quadtree<entry>(map, pixels, writer);
  } else if constexpr (scale == 6) {
    QuadrantWriter writer{tables};
    walk_quadtree<entry>(map, pixels, writer);
  } else {
    // Scale 1 shows level-3 blocks, scale 4 tiles: the level is four minus the scale.
    LevelColourWriter writer{tables.level_colours[4 - scale]};
    walk_quadtree<entry>(map, pixels, writer);
  }
}

}  // namespace

RenderStatus render_image(int scale, const MapFile& map, const ColourTables& tables, Image& image) {
  const ScaleEntry* entry = find_scale(scale);
  if (entry == nullptr) {
    return RenderStatus::no_such_scale;
  }
  image.width = entry->width;
  image.height = entry->height;
  image.pixels = make_image_buffer(image.pixel_count());
  if (!image.pixels) {
    return RenderStatus::out_of_memory;
  }
  draw_image(*entry, map, tables, image.pixels.get());
  return RenderStatus::rendered;
}

void draw_image(const ScaleEntry& entry, const MapFile& map, const ColourTables& tables,
                Rgb555* pixels) {
  // One instance of the walk per scale, chosen once per picture.
  using Draw = void (*)(const MapFile&, const ColourTables&, Rgb555*);
  constexpr std::array<Draw, scale_table.size()> draws = {&draw<1>, &draw<2>, &draw<3>,
                                                          &draw<4>, &draw<5>, &draw<6>};
  draws[static_cast<std::size_t>(entry.scale - 1)](map, tables, pixels);
}

}  // namespace zonepix
