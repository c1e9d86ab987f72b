// Memory advice for a system that takes none, such as a browser's WebAssembly memory: the
// picture is used as it was allocated.
#include "platform/memory/memory_advice.h"

namespace zonepix::platform {

void advise_huge_pages(void* /*block*/, std::size_t /*bytes*/) {}

}  // namespace zonepix::platform
