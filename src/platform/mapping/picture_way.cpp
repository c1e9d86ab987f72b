#include "platform/mapping/picture_way.h"

#include <algorithm>

#include "platform/mapping/mapped_file.h"

namespace zonepix::platform {

Way choose_way(const WayFacts& facts) {
  if (!facts.drawn_in_file_order || !facts.system_maps_files ||
      facts.replaced_whole == std::optional<bool>{false}) {
    return Way::buffer;
  }
  if (!facts.directory_file_system) {
    return Way::undecided;
  }
  bool pays = false;
  switch (*facts.directory_file_system) {
    case FileSystemKind::ext4:
    case FileSystemKind::xfs:
      pays = true;
      break;
    case FileSystemKind::tmpfs:
    case FileSystemKind::btrfs:
      pays = std::min(facts.processors, most_filling_threads) >= fewest_threads_on_tmpfs_and_btrfs;
      break;
    case FileSystemKind::other:
      break;
  }
  if (!pays) {
    return Way::buffer;
  }
  return facts.replaced_whole.has_value() ? Way::mapped_file : Way::undecided;
}

}  // namespace zonepix::platform
