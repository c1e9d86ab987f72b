// Drawing a picture straight into the rows of its BMP file, bottom row first, rather than into
// a buffer that is then written: at full detail that saves copying 96 MiB and faulting in a
// second set of pages.
#pragma once

#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "render/scale_table.h"

namespace zonepix {

// Whether the picture of `entry` can be drawn in the file's order: full detail, on a machine
// that holds each word low byte first, as the file stores it. Every other picture is drawn
// into a buffer by render_image and written from there.
bool draws_in_file_order(const ScaleEntry& entry);

// Draws every pixel of the picture of `entry` (one that draws_in_file_order accepts) once, into
// `rows`: entry.width x entry.height words, the bottom row first, each row the next row up,
// written front to back. The words are those render_image draws, in the file's byte order.
void draw_in_file_order(const ScaleEntry& entry, const MapFile& map, Rgb555* rows);

// How full detail is drawn on this processor: "registers" or "plain copies", for the
// benchmarks to say which ran.
const char* full_detail_technique();

}  // namespace zonepix
