// One conversion, the tool's own: the tool adds only its console lines, through the steps.
#include <memory>
#include <new>
#include <optional>

#include <zonepix/zonepix.h>

#include "bmp/picture_file.h"
#include "library/drawing.h"
#include "library/full_detail_file.h"
#include "library/map_reading.h"
#include "library/name_rule.h"
#include "library/picture_access.h"
#include "library/saved_status.h"
#include "mapfile/map_file.h"
#include "platform/file_identity.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

// Steps that nobody is told of.
class Untold final : public ConversionSteps {};

}  // namespace

Status convert(const std::string& map_file, const std::string& picture_file, int scale) noexcept {
  int system_error = 0;
  return convert(map_file, picture_file, scale, system_error);
}

Status convert(const std::string& map_file, const std::string& picture_file, int scale,
               int& system_error) noexcept {
  Untold steps;
  return convert(map_file, picture_file, scale, system_error, steps);
}

Status convert(const std::string& map_file, const std::string& picture_file, int scale,
               int& system_error, ConversionSteps& steps) noexcept {
  return convert(map_file, picture_file, scale, system_error, steps, Links::follow);
}

Status convert(const std::string& map_file, const std::string& picture_file, int scale,
               int& system_error, ConversionSteps& steps, Links links) noexcept {
  system_error = 0;
  try {
    steps.loading(map_file);
    // The map is read once, straight into the one copy that is drawn from, and kept off the
    // stack: the call may come from a thread with a small one.
    const auto map = std::make_unique<MapFile>();
    FileIdentity identity;
    if (const Status loaded = read_map(map_file, *map, identity, system_error);
        loaded != Status::ok) {
      return loaded;
    }
    // A scale outside 1 to 6 has no entry: its picture stays 0 x 0, and the file is the
    // headers alone, as the tool writes it.
    const ScaleEntry* entry = find_scale(scale);
    // The picture's one output: drawn into its file, or drawn into the buffer and saved, with
    // what the file's try found used for the save.
    PictureFile file(picture_file, identity, name_rule(links));
    Picture picture;
    if (entry != nullptr) {
      if (const std::optional<Status> converted =
              convert_into_file(*entry, *map, file, picture_file, steps, system_error)) {
        return *converted;
      }
      if (const Status drawn = draw_picture(*entry, *map, picture); drawn != Status::ok) {
        return drawn;
      }
    }
    steps.saving(picture_file);
    const BorrowedImage borrowed(picture.view());
    return saved_status(file.save(borrowed.image()), system_error);
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory;
  }
}

}  // namespace zonepix
