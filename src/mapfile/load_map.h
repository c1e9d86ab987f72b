// Naming, opening and reading the map file.
#pragma once

#include <string>
#include <string_view>

#include "mapfile/map_file.h"
#include "platform/system.h"

namespace zonepix {

// The file name to open for a map argument: the argument itself when it holds a '.'
// anywhere (a '.' in a directory name counts too), else the argument with ".MAP" appended.
// The tool sets no limit on its length; the system's own limits apply when it is opened.
std::string map_file_name(std::string_view map_argument);

// Reads the first map_file_size bytes of the file `file_name` into `map`. A shorter or empty
// file is accepted and leaves the rest of `map` as it was; a longer one is read no further.
// The file cannot be opened when it is missing, not permitted or a directory; it cannot be read
// when reading failed part-way (an I/O error), and `map` then holds whatever arrived before the
// error and must not be used. The identity is that of the file read.
platform::ReadResult load_map(const std::string& file_name, MapFile& map);

}  // namespace zonepix
