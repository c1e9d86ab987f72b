// Windows: not measured there yet, so every file is written from its buffer.
#include "platform/mapping/mapped_file.h"
#include "platform/mapping/picture_way.h"

namespace zonepix::platform {

FileSystemKind file_system_named(std::uint64_t /*file_system*/) {
  return FileSystemKind::other;
}

bool files_can_be_mapped() {
  return false;
}

MapStatus FileMapping::map(Handle /*file*/, std::size_t /*size*/, bool /*large_pages*/) {
  return MapStatus::not_mapped;
}

int filling_threads(int /*parts*/) {
  return 1;
}

bool FileMapping::fill(void (*writer)(void* context, std::uint8_t* bytes, int part), void* context,
                       int parts) {
  if (bytes_ == nullptr) {
    return false;
  }
  for (int part = 0; part < parts; ++part) {
    writer(context, bytes_, part);
  }
  return true;
}

void FileMapping::unmap() {}

}  // namespace zonepix::platform
