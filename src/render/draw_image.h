// The drawing step of rendering on its own, for the renderer and its benchmarks: no
// allocation, no choice of scale.
#pragma once

#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "render/colour_tables.h"
#include "render/scale_table.h"

namespace zonepix {

// Writes every pixel of the picture of `entry`, one of the entries of scale_table, into
// `pixels`, which holds entry.width x entry.height words. The entry alone picks the walk's
// depth and the unit writer.
void draw_image(const ScaleEntry& entry, const MapFile& map, const ColourTables& tables,
                Rgb555* pixels);

}  // namespace zonepix
