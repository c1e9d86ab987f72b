// Writing a picture as a BMP file.
#pragma once

#include <string>

#include "common/file_identity.h"
#include "common/image.h"

namespace zonepix {

enum class SaveStatus {
  saved,
  cannot_open,          // the file could not be created (no directory, no permission, ...)
  would_overwrite_map,  // the name leads to the map file itself; nothing was changed
  cannot_write,         // a write or the close failed; the incomplete file was removed
};

// Creates or replaces the file `file_name` and writes `image` into it as a 16-bit BMP: the
// headers, then the rows bottom row first, straight from the image buffer. Refuses, before
// changing anything, when `file_name` leads to the file `map` (the input of the run).
SaveStatus save_bmp(const std::string& file_name, const Image& image, const FileIdentity& map);

}  // namespace zonepix
