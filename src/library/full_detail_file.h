// Full detail drawn straight into the picture's new file (the mapped form of bmp/picture_file.h),
// where platform::choose_way chooses it: the conversion's one way past the picture buffer.
#pragma once

#include <zonepix/zonepix.h>

#include <optional>
#include <string>

#include "bmp/picture_file.h"
#include "mapfile/map_file.h"
#include "render/scale_table.h"

namespace zonepix {

// The conversion's status when the picture of `entry` was drawn into `file`, named
// `picture_file`, or that failed; nothing when it is to be drawn into a buffer and saved from
// there instead (file.save()), as every picture but full detail, and full detail elsewhere, is.
// Where the file is drawn into, `steps` is told of the saving as the buffer's way tells it:
// once the picture is drawn (before it takes its name), or at once when the file's size cannot
// be reserved. A failure gives the system's number for it in `system_error` where the system
// reported one. Conversions that draw this way run at once on any threads.
std::optional<Status> convert_into_file(const ScaleEntry& entry, const MapFile& map,
                                        PictureFile& file, const std::string& picture_file,
                                        ConversionSteps& steps, int& system_error);

}  // namespace zonepix
