#include "bmp/mapped_bmp.h"

#include <cassert>

namespace zonepix {

MappedBmp::Status MappedBmp::open(const std::string& file_name, std::int32_t width,
                                  std::int32_t height, const FileIdentity& map,
                                  platform::NameRule names, platform::WayFacts facts) {
  assert(bmp_rows_need_no_fill(width));
  if (platform::choose_way(facts) == platform::Way::buffer) {
    return Status::not_taken;
  }
  // The save asks for a file beside the picture only where the directory's file system may
  // still choose the mapped file, and declines where the picture is written in place.
  const auto directory_may_map = [&facts](std::uint64_t file_system) {
    facts.directory_file_system = platform::file_system_named(file_system);
    return platform::choose_way(facts) != platform::Way::buffer;
  };
  if (file_.create(file_name, map, directory_may_map, names) != platform::CreateStatus::created) {
    return Status::not_taken;
  }
  const platform::Handle file = file_.file_beside();
  facts.replaced_whole = file != platform::no_handle;
  if (platform::choose_way(facts) != platform::Way::mapped_file) {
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

bool MappedBmp::finish() {
  mapping_.unmap();
  return file_.finish();
}

}  // namespace zonepix
