#include "common/image.h"

#include <new>

#include "platform/memory/memory_advice.h"

namespace zonepix {
namespace {

// A picture of at least a huge page is aligned to one and advised as such: the system can
// then map a full-detail picture in 48 faults instead of 24,576, a large part of the whole
// run's time. A smaller picture gets the allocator's own alignment, and no more address space
// than it needs.
std::size_t alignment_for(std::size_t bytes) {
  return bytes >= platform::huge_page_size ? platform::huge_page_size
                                           : __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

}  // namespace

void ImageBufferDeleter::operator()(Rgb555* pixels) const noexcept {
  ::operator delete[](pixels, std::align_val_t{alignment});
}

ImageBuffer make_image_buffer(std::size_t pixel_count) {
  // Uncleared: the renderer writes every word before anything reads it.
  const std::size_t bytes = pixel_count * sizeof(Rgb555);
  const std::size_t alignment = alignment_for(bytes);
  void* block = ::operator new[](bytes, std::align_val_t{alignment}, std::nothrow);
  if (block != nullptr && alignment == platform::huge_page_size) {
    platform::advise_huge_pages(block, bytes);
  }
  return ImageBuffer(static_cast<Rgb555*>(block), ImageBufferDeleter{alignment});
}

}  // namespace zonepix
