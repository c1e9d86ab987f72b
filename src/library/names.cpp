// The tool's names for a map argument, from the command line's own rule.
#include <zonepix/zonepix.h>

#include "messages/file_names.h"

namespace zonepix {

std::string map_name_for(std::string_view map_argument) {
  return map_file_name(map_argument);
}

std::string picture_name_for(std::string_view map_argument) {
  return bmp_file_name(map_argument);
}

}  // namespace zonepix
