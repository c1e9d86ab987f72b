#include "platform/memory/memory_advice.h"

namespace zonepix::platform {

void advise_huge_pages(void* /*block*/, std::size_t /*bytes*/) {
  // Large pages on Windows need a privilege that ordinary users lack; the picture is left to
  // the system's ordinary pages.
}

}  // namespace zonepix::platform
