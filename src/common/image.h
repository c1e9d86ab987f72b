// The picture that a conversion renders and saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/rgb555.h"

namespace zonepix {

// Releases an image buffer that make_image_buffer allocated, with the alignment it was given.
struct ImageBufferDeleter {
  std::size_t alignment = alignof(Rgb555);
  void operator()(Rgb555* pixels) const noexcept;
};

using ImageBuffer = std::unique_ptr<Rgb555[], ImageBufferDeleter>;

// Width x height pixels, row-major, row 0 at the top, rows back to back with no gap.
// An image that has not been rendered (no such scale, or no memory for its buffer) is 0 x 0
// and has no buffer: the size is set only together with the buffer.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  ImageBuffer pixels;

  std::size_t pixel_count() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
};

// Allocates one uncleared block of `pixel_count` words, or returns null when the memory
// cannot be had. Every caller writes each pixel before anything reads it, so the block is
// never zero-filled: that would touch 96 MiB for nothing at full detail.
ImageBuffer make_image_buffer(std::size_t pixel_count);

}  // namespace zonepix
