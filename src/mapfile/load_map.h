// Opening and reading the map file.
#pragma once

#include <string>

#include "mapfile/map_file.h"
#include "platform/process/system.h"

namespace zonepix {

// Reads the first map_file_size bytes of the file `file_name` into `map`. A shorter or empty
// file is accepted and leaves the rest of `map` as it was; a longer one is read no further.
// The file cannot be opened when it is missing, not permitted or a directory; it cannot be read
// when reading failed part-way (an I/O error), and `map` then holds whatever arrived before the
// error and must not be used. The identity is that of the file read.
platform::ReadResult load_map(const std::string& file_name, MapFile& map);

}  // namespace zonepix
