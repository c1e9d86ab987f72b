#include "common/image.h"

#include <sys/mman.h>

#include <new>

namespace zonepix {
namespace {

// Every picture is aligned to a huge page, and one of at least that size is advised as
// transparent huge pages: the kernel then maps a full-detail picture in 48 faults instead of
// 24,576, which is a large part of the whole run's time. Where the kernel has no huge pages,
// the advice changes nothing. One alignment for all sizes keeps the release simple; the unused
// part of a small picture's block is never touched, so it costs no memory.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;

}  // namespace

void ImageBufferDeleter::operator()(Rgb555* pixels) const noexcept {
  ::operator delete[](pixels, std::align_val_t{huge_page_size});
}

ImageBuffer make_image_buffer(std::size_t pixel_count) {
  // Uncleared: the renderer writes every word before anything reads it.
  const std::size_t bytes = pixel_count * sizeof(Rgb555);
  void* block = ::operator new[](bytes, std::align_val_t{huge_page_size}, std::nothrow);
  if (block != nullptr && bytes >= huge_page_size) {
    madvise(block, bytes, MADV_HUGEPAGE);
  }
  return ImageBuffer(static_cast<Rgb555*>(block));
}

}  // namespace zonepix
