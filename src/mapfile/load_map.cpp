#include "mapfile/load_map.h"

namespace zonepix {

platform::ReadResult load_map(const std::string& file_name, MapFile& map) {
  return platform::read_file_prefix(file_name, map.bytes);
}

}  // namespace zonepix
