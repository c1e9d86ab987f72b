// One conversion, as the tool makes it, without the console.
#include <memory>
#include <new>

#include <zonepix/zonepix.h>

namespace zonepix {

Status convert(const std::string& map_file, const std::string& picture_file, int scale) noexcept {
  int system_error = 0;
  return convert(map_file, picture_file, scale, system_error);
}

Status convert(const std::string& map_file, const std::string& picture_file, int scale,
               int& system_error) noexcept {
  system_error = 0;
  try {
    // The map is kept off the stack: the call may come from a thread with a small one.
    const auto map = std::make_unique<LoadedMap>();
    if (const Status loaded = load_map(map_file, *map, system_error); loaded != Status::ok) {
      return loaded;
    }
    Picture picture;
    if (const Status drawn = render(map->bytes, scale, picture);
        drawn != Status::ok && drawn != Status::no_such_scale) {
      return drawn;  // a scale outside 1 to 6 writes the header-only file, as the tool does
    }
    return save_bmp(picture_file, picture.view(), *map);
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory;
  }
}

}  // namespace zonepix
