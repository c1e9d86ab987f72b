// Advice to the system on the picture's memory, in a file of its own so that a build with no
// such advice swaps in one that does nothing.
#pragma once

#include <cstddef>

namespace zonepix::platform {

// Tells the system that `block` (`bytes` long, aligned to `huge_page_size`) is about to be
// written in full, so that it may map it on huge pages. Does nothing where there are none.
inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;
void advise_huge_pages(void* block, std::size_t bytes);

}  // namespace zonepix::platform
