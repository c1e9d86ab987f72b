#include "driver/full_detail_file.h"

#include <algorithm>
#include <string_view>

#include "bmp/mapped_bmp.h"
#include "common/image.h"
#include "driver/console.h"
#include "driver/run_conversion.h"
#include "mapfile/map_file.h"
#include "messages/messages.h"
#include "platform/file_identity.h"
#include "render/file_order_drawing.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

int fail(Status status) {
  write_error(failure_line(status));
  return exit_failure;
}

void draw_rows(void* drawing, Rgb555* rows, int part) {
  static_cast<const FileOrderDrawing*>(drawing)->draw(rows, part);
}

}  // namespace

std::optional<int> convert_into_file(int scale, const LoadedMap& map, const std::string& bmp_name) {
  const ScaleEntry* entry = find_scale(scale);
  if (entry == nullptr || !draws_in_file_order(*entry)) {
    return std::nullopt;
  }
  if (!make_image_buffer(static_cast<std::size_t>(entry->width) *
                         static_cast<std::size_t>(entry->height))) {
    return fail(Status::out_of_memory);
  }
  MapFile map_file;
  std::copy(map.bytes.begin(), map.bytes.end(), map_file.bytes.begin());
  MappedBmp file;
  switch (file.open(bmp_name, entry->width, entry->height, FileIdentity{map.volume, map.file})) {
    case MappedBmp::Status::not_taken:
      return std::nullopt;
    case MappedBmp::Status::no_room:
      write_out(saving_line(bmp_name));
      return fail(Status::cannot_write);
    case MappedBmp::Status::opened:
      break;
  }
  FileOrderDrawing drawing(map_file);
  const bool drawn = file.draw(draw_rows, &drawing, FileOrderDrawing::parts);
  write_out(saving_line(bmp_name));
  if (!drawn || !file.finish()) {
    return fail(Status::cannot_write);
  }
  return exit_success;
}

}  // namespace zonepix
