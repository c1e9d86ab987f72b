#include "messages/file_names.h"

namespace zonepix {

std::string map_file_name(std::string_view map_argument) {
  std::string name(map_argument);
  if (name.find('.') == std::string::npos) {
    name += ".MAP";
  }
  return name;
}

std::string bmp_file_name(std::string_view map_argument) {
  std::string name(map_argument.substr(0, map_argument.find('.')));
  name += ".BMP";
  return name;
}

}  // namespace zonepix
