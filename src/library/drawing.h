// Drawing a picture for a scale whose entry the caller has looked up already: render() looks
// it up for its callers, the conversion once for its whole run, and draws from the map it read.
#pragma once

#include <zonepix/zonepix.h>

#include "mapfile/map_file.h"
#include "render/scale_table.h"

namespace zonepix {

// Draws `map` at the scale of `entry` into a new picture, which replaces `picture`: ok, or
// out_of_memory with `picture` left empty.
Status draw_picture(const ScaleEntry& entry, const MapFile& map, Picture& picture) noexcept;

}  // namespace zonepix
