// Drawing a picture for a scale whose entry the caller has looked up already: render() looks
// it up for its callers, the conversion once for its whole run.
#pragma once

#include <zonepix/zonepix.h>

#include <span>

#include "render/scale_table.h"

namespace zonepix {

// Draws `map` (at least map_size bytes) at the scale of `entry` into a new picture, which
// replaces `picture`: ok, or out_of_memory with `picture` left empty.
Status draw_picture(const ScaleEntry& entry, std::span<const std::uint8_t> map,
                    Picture& picture) noexcept;

}  // namespace zonepix
