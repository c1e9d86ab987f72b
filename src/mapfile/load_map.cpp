#include "mapfile/load_map.h"

#include "platform/system.h"

namespace zonepix {

std::string map_file_name(std::string_view map_argument) {
  std::string name(map_argument);
  if (name.find('.') == std::string::npos) {
    name += ".MAP";
  }
  return name;
}

platform::ReadResult load_map(const std::string& file_name, MapFile& map) {
  return platform::read_file_prefix(file_name, map.bytes);
}

}  // namespace zonepix
