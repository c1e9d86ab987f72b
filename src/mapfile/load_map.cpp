#include "mapfile/load_map.h"

#include "common/platform.h"

namespace zonepix {

LoadResult load_map(const std::string& file_name, MapFile& map) {
  const platform::ReadResult read = platform::read_file_start(file_name, map.bytes);
  switch (read.status) {
    case platform::ReadStatus::read:
      return {LoadStatus::loaded, read.identity};
    case platform::ReadStatus::cannot_open:
      return {LoadStatus::cannot_open, {}};
    case platform::ReadStatus::cannot_read:
      return {LoadStatus::cannot_read, {}};
  }
  return {LoadStatus::cannot_open, {}};
}

}  // namespace zonepix
