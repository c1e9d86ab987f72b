#include "render/file_order_drawing.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "render/full_detail_assembly.h"
#include "render/full_detail_writer.h"

namespace zonepix {
namespace {

// The one scale of the table that full detail's writer draws.
constexpr const ScaleEntry& full_detail = *std::find_if(
    scale_table.begin(), scale_table.end(),
    [](const ScaleEntry& entry) { return entry.writer == UnitWriterKind::full_detail; });

}  // namespace

bool draws_in_file_order(const ScaleEntry& entry) {
  return std::endian::native == std::endian::little && entry == full_detail;
}

void draw_in_file_order([[maybe_unused]] const ScaleEntry& entry, const MapFile& map,
                        Rgb555* rows) {
  assert(draws_in_file_order(entry));
  const FullDetailWriter<RowOrder::bottom_up> writer(map);
  assemble_full_detail<full_detail, RowOrder::bottom_up>(map, rows, writer);
}

const char* full_detail_technique() {
  return vector_rows_available && vector_rows_chosen() ? "registers" : "plain copies";
}

}  // namespace zonepix
