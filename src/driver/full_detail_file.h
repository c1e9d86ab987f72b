// Full detail drawn straight into the picture's new file (see bmp/mapped_bmp.h), where its
// file system gains from it: the run's one way past the library's picture buffer.
#pragma once

#include <zonepix/zonepix.h>

#include <optional>
#include <string>

namespace zonepix {

// The run's exit status when the picture of `scale` was drawn into the file `bmp_name`, or
// that failed; nothing when it is to be drawn into a buffer and saved from there, as every
// picture but full detail, and full detail elsewhere, is. The lines are those of the
// buffer's way: "Memory Over" where the picture's buffer cannot be had (it is asked for and
// given back untouched before anything is made, so that any limit on memory ends the run as
// it always did), "Saving" once the picture is drawn, then any failure.
std::optional<int> convert_into_file(int scale, const LoadedMap& map, const std::string& bmp_name);

}  // namespace zonepix
