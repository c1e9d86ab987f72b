#include <sys/mman.h>

#include "platform/memory/memory_advice.h"

namespace zonepix::platform {

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);
#endif
}

}  // namespace zonepix::platform
