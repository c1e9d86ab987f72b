#include "common/image.h"

#include <new>

namespace zonepix {

void ImageBufferDeleter::operator()(Rgb555* pixels) const noexcept {
  delete[] pixels;
}

ImageBuffer make_image_buffer(std::size_t pixel_count) {
  // Default-initialised: the words stay uncleared until the renderer writes them.
  return ImageBuffer(new (std::nothrow) Rgb555[pixel_count]);
}

}  // namespace zonepix
