// The texts of the statuses and the sizes of the scales, from the tool's own tables.
#include <zonepix/zonepix.h>

#include "messages/messages.h"
#include "render/scale_table.h"

namespace zonepix {

std::string_view message(Status status) noexcept {
  return status_text(status);
}

PictureSize picture_size(int scale) noexcept {
  const ScaleEntry* entry = find_scale(scale);
  return entry == nullptr ? PictureSize{} : PictureSize{entry->width, entry->height};
}

}  // namespace zonepix
