#include <cstdint>
#include <utility>

#include "bmp/bmp_header.h"
#include "library/picture_access.h"

namespace zonepix {

Picture::Picture(Picture&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pixels_(std::exchange(other.pixels_, nullptr)),
      alignment_(std::exchange(other.alignment_, 0)) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    release_pixels(pixels_, alignment_);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pixels_ = std::exchange(other.pixels_, nullptr);
    alignment_ = std::exchange(other.alignment_, 0);
  }
  return *this;
}

Picture::~Picture() {
  release_pixels(pixels_, alignment_);
}

std::uint16_t* Picture::release(std::size_t& alignment) noexcept {
  alignment = std::exchange(alignment_, 0);
  width_ = 0;
  height_ = 0;
  return std::exchange(pixels_, nullptr);
}

void release_pixels(std::uint16_t* pixels, std::size_t alignment) noexcept {
  if (pixels != nullptr) {
    ImageBufferDeleter{alignment}(pixels);
  }
}

void PictureAccess::adopt(Image& image, Picture& picture) noexcept {
  Picture adopted;
  adopted.width_ = image.width;
  adopted.height_ = image.height;
  adopted.alignment_ = image.pixels.get_deleter().alignment;
  adopted.pixels_ = image.pixels.release();
  image.width = 0;
  image.height = 0;
  picture = std::move(adopted);
}

BorrowedImage::BorrowedImage(PictureView view) noexcept {
  image_.width = view.width;
  image_.height = view.height;
  // The writer only reads the pixels; the buffer is handed back before this object goes.
  image_.pixels.reset(const_cast<Rgb555*>(view.pixels));
}

BorrowedImage::~BorrowedImage() {
  static_cast<void>(image_.pixels.release());
}

bool writable_as_bmp(PictureView view) noexcept {
  if (view.width < 0 || view.height < 0 || !bmp_rows_need_no_fill(view.width)) {
    return false;
  }
  const auto pixel_count =
      static_cast<std::uint64_t>(view.width) * static_cast<std::uint64_t>(view.height);
  if (pixel_count > 0 && view.pixels == nullptr) {
    return false;
  }
  // bfSize, a 32-bit field, holds the whole file's size.
  return bmp_header_size + 2 * pixel_count <= UINT32_MAX;
}

}  // namespace zonepix
