// Reading a map file as the tool reads it.
#include <algorithm>
#include <new>

#include <zonepix/zonepix.h>

#include "library/map_reading.h"
#include "mapfile/load_map.h"

namespace zonepix {

Status read_map(const std::string& file_name, MapFile& map, FileIdentity& identity,
                int& system_error) noexcept {
  const platform::ReadResult result = load_map(file_name, map);
  system_error = result.system_error;
  switch (result.status) {
    case platform::ReadStatus::read:
      break;
    case platform::ReadStatus::cannot_open:
      return Status::cannot_open;
    case platform::ReadStatus::cannot_read:
      return Status::cannot_read;
  }
  identity = result.identity;
  return Status::ok;
}

Status load_map(const std::string& file_name, LoadedMap& map) noexcept {
  int system_error = 0;
  return load_map(file_name, map, system_error);
}

Status load_map(const std::string& file_name, LoadedMap& map, int& system_error) noexcept {
  MapFile read;
  FileIdentity identity;
  if (const Status status = read_map(file_name, read, identity, system_error);
      status != Status::ok) {
    return status;
  }
  std::copy(read.bytes.begin(), read.bytes.end(), map.bytes.begin());
  map.volume = identity.volume;
  map.file = identity.file;
  return Status::ok;
}

}  // namespace zonepix
