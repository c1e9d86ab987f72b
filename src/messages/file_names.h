// The names of the two files of a run, both derived from the map argument as given on the
// command line. The tool sets no limit on their length; the system's own limits apply when
// they are opened.
#pragma once

#include <string>
#include <string_view>

namespace zonepix {

// The file name to open for a map argument: the argument itself when it holds a '.'
// anywhere (a '.' in a directory name counts too), else the argument with ".MAP" appended.
std::string map_file_name(std::string_view map_argument);

// The output name for a map argument: everything from its first '.' on (a '.' in a
// directory name counts too) replaced by ".BMP", or ".BMP" appended when there is no '.'.
std::string bmp_file_name(std::string_view map_argument);

}  // namespace zonepix
