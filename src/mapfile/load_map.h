// Opening and reading the map file.
#pragma once

#include <string>

#include "common/file_identity.h"
#include "mapfile/map_file.h"

namespace zonepix {

enum class LoadStatus {
  loaded,
  cannot_open,  // missing, not permitted, or a directory
  cannot_read,  // the file opened but reading it failed part-way (an I/O error)
};

struct LoadResult {
  LoadStatus status = LoadStatus::cannot_open;
  FileIdentity identity;  // of the file read, when loaded
};

// Reads the first map_file_size bytes of the file `file_name` into `map`. A shorter or empty
// file is accepted and leaves the rest of `map` as it was; a longer one is read no further.
// On cannot_read, `map` holds whatever arrived before the error and must not be used.
LoadResult load_map(const std::string& file_name, MapFile& map);

}  // namespace zonepix
