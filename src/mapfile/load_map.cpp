#include "mapfile/load_map.h"

#include "common/platform.h"

namespace zonepix {

std::string map_file_name(std::string_view map_argument) {
  std::string name(map_argument);
  if (name.find('.') == std::string::npos) {
    name += ".MAP";
  }
  return name;
}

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
