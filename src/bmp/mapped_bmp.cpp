#include "bmp/mapped_bmp.h"

#include <cassert>
#include <cstring>

#include "bmp/bmp_header.h"

namespace zonepix {
namespace {

struct Drawing {
  BmpHeader header;
  void (*draw)(void* context, Rgb555* rows, int part);
  void* context;
};

// The file's bytes in their order: the headers, then the rows right after them. The first
// part writes the headers too, inside the filling that a refused page ends.
void draw_file(void* drawing, std::uint8_t* bytes, int part) {
  const auto& [header, draw, context] = *static_cast<const Drawing*>(drawing);
  if (part == 0) {
    std::memcpy(bytes, header.data(), header.size());
  }
  // The mapping starts on a page, and the headers end on a whole word.
  static_assert(bmp_header_size % alignof(Rgb555) == 0);
  draw(context, reinterpret_cast<Rgb555*>(bytes + bmp_header_size), part);
}

}  // namespace

MappedBmp::Status MappedBmp::open(const std::string& file_name, std::int32_t width,
                                  std::int32_t height, const FileIdentity& map,
                                  platform::NameRule names) {
  assert(bmp_rows_need_no_fill(width));
  if (!platform::files_can_be_mapped()) {
    return Status::not_taken;
  }
  if (file_.create(file_name, map, platform::mapping_pays, names) !=
      platform::CreateStatus::created) {
    return Status::not_taken;
  }
  const platform::Handle file = file_.file_beside();
  if (file == platform::no_handle) {
    return Status::not_taken;
  }
  width_ = width;
  height_ = height;
  const std::size_t size =
      bmp_header_size + 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  switch (mapping_.map(file, size)) {
    case platform::MapStatus::mapped:
      return Status::opened;
    case platform::MapStatus::not_mapped:
      return Status::not_taken;
    case platform::MapStatus::no_room:
      return Status::no_room;
  }
  return Status::not_taken;
}

bool MappedBmp::draw(void (*rows_drawer)(void* context, Rgb555* rows, int part), void* context,
                     int parts) {
  Drawing drawing{bmp_header(width_, height_), rows_drawer, context};
  return mapping_.fill(draw_file, &drawing, parts);
}

bool MappedBmp::finish() {
  mapping_.unmap();
  return file_.finish();
}

}  // namespace zonepix
