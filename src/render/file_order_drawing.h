// Drawing a picture straight into the rows of its BMP file, bottom row first, rather than into
// a buffer that is then written: at full detail that saves copying 96 MiB and faulting in a
// second set of pages. The picture is drawn in parts, bands of rows that several threads can
// draw at once.
#pragma once

#include <algorithm>

#include "common/rgb555.h"
#include "mapfile/map_file.h"
#include "render/full_detail_assembly.h"
#include "render/full_detail_writer.h"
#include "render/scale_table.h"

namespace zonepix {

// Whether the picture of `entry` can be drawn in the file's order: full detail, on a machine
// that holds each word low byte first, as the file stores it. Every other picture is drawn
// into a buffer by render_image and written from there.
bool draws_in_file_order(const ScaleEntry& entry);

// The scale that is drawn in the file's order.
inline constexpr const ScaleEntry& file_order_scale = *std::find_if(
    scale_table.begin(), scale_table.end(),
    [](const ScaleEntry& entry) { return entry.writer == UnitWriterKind::full_detail; });

// The picture of file_order_scale, drawn from one map in parts. What the parts share (the
// decoded tiles, the leaves below each block) is made once, and only read while they are drawn.
class FileOrderDrawing {
 public:
  // The parts, each one grid row: part 0 is the bottom one, which the file holds first.
  static constexpr int parts = grid_height;

  explicit FileOrderDrawing(const MapFile& map) : map_(map), writer_(map), below_(map) {}

  // Draws every pixel of part `part` once into `rows`, which holds the whole picture's
  // file_order_scale.width x file_order_scale.height words, the bottom row first, each row the
  // next row up, written front to back; nothing else is touched. The words are those
  // render_image draws, in the file's byte order.
  void draw(Rgb555* rows, int part) const {
    assemble_grid_rows<file_order_scale, RowOrder::bottom_up>(map_, below_, rows, writer_, part,
                                                              part + 1);
  }

 private:
  const MapFile& map_;
  const FullDetailWriter<RowOrder::bottom_up> writer_;
  const FullDetailLeaves<file_order_scale> below_;
};

// Draws every pixel of the picture of `entry` (one that draws_in_file_order accepts) once, into
// `rows`, as every part of a FileOrderDrawing does, in order.
void draw_in_file_order(const ScaleEntry& entry, const MapFile& map, Rgb555* rows);

// How full detail is drawn on this processor: "registers" or "plain copies", for the
// benchmarks to say which ran.
const char* full_detail_technique();

}  // namespace zonepix
