#include "bmp/picture_file.h"

#include <cassert>

namespace zonepix {

PictureFile::Status PictureFile::open(std::int32_t width, std::int32_t height,
                                      platform::WayFacts facts) {
  assert(bmp_rows_need_no_fill(width));
  if (platform::choose_way(facts) == platform::Way::buffer) {
    return Status::buffer;
  }
  // The save asks for a file beside the picture only where the directory's file system may
  // still choose the mapped file, and declines where the picture is written in place.
  const auto directory_may_map = [&facts](std::uint64_t file_system) {
    facts.directory_file_system = platform::file_system_named(file_system);
    return platform::choose_way(facts) != platform::Way::buffer;
  };
  created_ = file_.create(name_, map_, directory_may_map, names_);
  if (created_ != platform::CreateStatus::created) {
    return Status::buffer;
  }
  const platform::Handle file = file_.file_beside();
  facts.replaced_whole = file != platform::no_handle;
  if (platform::choose_way(facts) != platform::Way::mapped_file) {
    return Status::buffer;
  }
  width_ = width;
  height_ = height;
  const std::size_t size =
      bmp_header_size + 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  switch (mapping_.map(file, size)) {
    case platform::MapStatus::mapped:
      return Status::opened;
    case platform::MapStatus::not_mapped:
      return Status::buffer;
    case platform::MapStatus::no_room:
      return Status::no_room;
  }
  return Status::buffer;
}

SaveResult PictureFile::save(const Image& image) {
  // Checked before anything is created, rather than by write_bmp after.
  assert(bmp_rows_need_no_fill(image.width));
  mapping_.unmap();
  if (!created_) {
    created_ = file_.create(name_, map_, nullptr, names_);
  } else if (created_ == platform::CreateStatus::declined) {
    created_ = file_.create_declined();
  }
  return save_bmp(file_, *created_, image);
}

bool PictureFile::finish() {
  mapping_.unmap();
  return file_.finish();
}

}  // namespace zonepix
