// Writing a picture as a BMP file.
#pragma once

#include <string>

#include "common/image.h"
#include "platform/file_identity.h"
#include "platform/save/file_system.h"
#include "platform/save/output_file.h"
#include "platform/save/save_plan.h"

namespace zonepix {

enum class SaveStatus {
  saved,
  cannot_open,          // the file could not be created (no directory, no permission, ...)
  would_overwrite_map,  // the name leads to the map file itself; nothing was changed
  cannot_write,         // a write, the close or the renaming failed; see below
};

struct SaveResult {
  SaveStatus status = SaveStatus::saved;
  // The system's own number for what went wrong where the system reported it: an errno value
  // on POSIX systems, a GetLastError() value on Windows; 0 when saved, and where the save
  // refused by itself (the map, a read-only picture, a directory at the name).
  int system_error = 0;
};

// Writes `image` as a 16-bit BMP under the name `file_name`: the headers, then the rows bottom
// row first, straight from the image buffer. An existing picture of that name is replaced
// whole, or stays as it was when writing fails; where it must be written in place instead (a
// link, a second name, a device, another user's file), a failure leaves it empty, and a file
// this run created is removed. Refuses, before changing anything, when `file_name` leads to
// the file `map` (the input of the run). The width is one that bmp_rows_need_no_fill accepts.
// `names` says what the save lets stand at the name (see platform::NameRule).
SaveResult save_bmp(const std::string& file_name, const Image& image, const FileIdentity& map,
                    platform::NameRule names = platform::NameRule::any);
// The same through `files`, which this save alone uses meanwhile.
SaveResult save_bmp(platform::FileSystem& files, const std::string& file_name, const Image& image,
                    const FileIdentity& map, platform::NameRule names = platform::NameRule::any);
// The rest of a save into `file`, whose create gave `created`: the result of a failed create,
// or `image` written and put in place.
SaveResult save_bmp(platform::OutputFile& file, platform::CreateStatus created, const Image& image);

}  // namespace zonepix
