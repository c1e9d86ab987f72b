// Rendering a loaded map at one of the six scales.
#pragma once

#include "common/image.h"
#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "render/colour_tables.h"
#include "render/scale_table.h"
#include "render/swatch_row_pairs.h"

namespace zonepix {

enum class RenderStatus {
  rendered,
  no_such_scale,  // not 1 to 6: nothing drawn, the image left 0 x 0
  out_of_memory,  // the image buffer could not be allocated: the image left 0 x 0
};

// Allocates the image's buffer for `scale`, sets its size and draws every pixel once. Scale 5
// draws the tiles' own pixels; the others copy averages from `tables`, which must already be
// built from `map`.
RenderStatus render_image(int scale, const MapFile& map, const ColourTables& tables, Image& image);

// The same for the scale of `entry`, one of the entries of scale_table, for a caller that has
// looked it up already: rendered or out_of_memory.
RenderStatus render_image(const ScaleEntry& entry, const MapFile& map, const ColourTables& tables,
                          Image& image);

// Fills the part of `tables` that the drawing of `entry` reads, as build_colour_tables fills
// it: one level's colours, or the quadrants; nothing for full detail, which draws the tiles'
// own pixels.
void build_tables_for(const ScaleEntry& entry, const MapFile& map, ColourTables& tables);

// The drawing step of render_image on its own, for its tests and benchmarks: no allocation,
// no choice of scale. Writes every pixel of the picture of `entry`, one of the entries of
// scale_table, into `pixels`, which holds entry.width x entry.height words. The entry alone
// picks the walk's depth and the unit writer; `row_pairs` says whether the reduced scales'
// swatch rows go two at a time, as this processor's choice does unless a test asks for the
// other (render/swatch_row_pairs.h).
void draw_image(const ScaleEntry& entry, const MapFile& map, const ColourTables& tables,
                Rgb555* pixels, bool row_pairs = swatch_row_pairs_chosen());

}  // namespace zonepix
