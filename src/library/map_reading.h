// Reading a map file into the map that is drawn from, with the library's statuses.
#pragma once

#include <zonepix/zonepix.h>

#include <string>

#include "mapfile/map_file.h"
#include "platform/file_identity.h"

namespace zonepix {

// Reads the map file `file_name` into `map`, which must be zero where a short file does not
// reach (a default-constructed map is), and gives the file's identity: ok, cannot_open or
// cannot_read, as load_map says, with the system's number for a failure in `system_error`.
Status read_map(const std::string& file_name, MapFile& map, FileIdentity& identity,
                int& system_error) noexcept;

}  // namespace zonepix
