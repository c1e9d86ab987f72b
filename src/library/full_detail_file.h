// Full detail drawn straight into the picture's new file (see bmp/mapped_bmp.h), where its file
// system gains from it: the conversion's one way past the picture buffer.
#pragma once

#include <zonepix/zonepix.h>

#include <optional>
#include <string>

#include "platform/save/save_plan.h"
#include "render/scale_table.h"

namespace zonepix {

// The conversion's status when the picture of `entry` was drawn into the file `picture_file`,
// or that failed; nothing when it is to be drawn into a buffer and saved from there instead,
// as every picture but full detail, and full detail elsewhere, is. Nothing is left made or
// open then. Where the file is drawn into, `steps` is told of the saving as the buffer's way
// tells it: once the picture is drawn (before it takes its name), or at once when the file's
// size cannot be reserved. A failure gives the system's number for it in `system_error` where
// the system reported one. Conversions that draw this way take turns. `names` says what may
// stand at the picture's name, as for save_bmp.
std::optional<Status> convert_into_file(const ScaleEntry& entry, const LoadedMap& map,
                                        const std::string& picture_file, ConversionSteps& steps,
                                        platform::NameRule names, int& system_error);

}  // namespace zonepix
