// Between the public Picture and the tool's Image: the one place that moves a buffer from one
// to the other, and that lends a caller's pixels to the tool's writer.
#pragma once

#include <zonepix/zonepix.h>

#include "common/image.h"

namespace zonepix {

struct PictureAccess {
  // Makes `picture` the owner of `image`'s buffer and size; `image` is left empty.
  static void adopt(Image& image, Picture& picture) noexcept;
};

// The tool's Image over pixels that it does not own, for as long as this object lives: the
// writer and the save read an Image, and the caller's pixels are lent to them unchanged.
class BorrowedImage {
 public:
  explicit BorrowedImage(PictureView view) noexcept;
  BorrowedImage(const BorrowedImage&) = delete;
  BorrowedImage& operator=(const BorrowedImage&) = delete;
  ~BorrowedImage();
  const Image& image() const noexcept { return image_; }

 private:
  Image image_;
};

// Whether `view` can be written as a BMP: see write_bmp in zonepix.h.
bool writable_as_bmp(PictureView view) noexcept;

}  // namespace zonepix
