#include "render/file_order_drawing.h"

#include <bit>
#include <cassert>

namespace zonepix {

bool draws_in_file_order(const ScaleEntry& entry) {
  return std::endian::native == std::endian::little && entry == file_order_scale;
}

void draw_in_file_order([[maybe_unused]] const ScaleEntry& entry, const MapFile& map,
                        Rgb555* rows) {
  assert(draws_in_file_order(entry));
  const FileOrderDrawing drawing(map);
  for (int part = 0; part < FileOrderDrawing::parts; ++part) {
    drawing.draw(rows, part);
  }
}

const char* full_detail_technique() {
  return vector_rows_available && vector_rows_chosen() ? "registers" : "plain copies";
}

}  // namespace zonepix
